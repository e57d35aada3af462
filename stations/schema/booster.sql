-- Booster stations ("BPLIST.mdb", "ALBPLIST.mdb"): one row per station; Time and the
-- four Val fields are written by the station reading extraction.
CREATE TABLE Booster (
  File TEXT,
  Lokasi TEXT,
  Time DATETIME,
  PosX INTEGER,
  PosY INTEGER,
  P1Lbl TEXT,
  P2Lbl TEXT,
  Lev1Lbl TEXT,
  Lev2Lbl TEXT,
  P1Val TEXT,
  P2Val TEXT,
  Lev1Val TEXT,
  Lev2Val TEXT,
  P1Line INTEGER,
  P2Line INTEGER,
  Lev1Line INTEGER,
  Lev2Line INTEGER,
  P1LStart INTEGER,
  P2LStart INTEGER,
  Lev1LStart INTEGER,
  Lev2LStart INTEGER,
  P1Long INTEGER,
  P2Long INTEGER,
  Lev1Long INTEGER,
  Lev2Long INTEGER
);
