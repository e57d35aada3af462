-- The installation list ("PRDLIST.mdb"): one row per installation, read only.
CREATE TABLE Instalasi (
  JENIS TEXT,
  IDXINS INTEGER,
  INSTALASI TEXT,
  PRDMAX REAL,
  PRDNOW REAL,
  PRDM3D REAL
);
