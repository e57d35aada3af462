-- A logger database (File + "D.mdb"): one row per logged sample. Zone of the logger list names
-- the pressure channel among A1..A4. The index finds the newest sample without a sort.
CREATE TABLE Log (
  Time DATETIME,
  A1 REAL,
  A2 REAL,
  A3 REAL,
  A4 REAL,
  Bat REAL
);
CREATE INDEX LogTime ON Log (Time);
