-- Record database "DataRecord.mdb": one row of all six sensors per record interval.
-- The build makes the delivered file from this script and DataRecordSupport.sql; the program
-- never creates the file or this table. The file keeps SQLite's rollback journal (no write-ahead
-- log), so the file alone holds every committed row; each connection adds synchronous=FULL.

BEGIN;

-- Canonical column order: Time, msTime, then per sensor n = 1..6 its ten values.
CREATE TABLE data (
  Time   INTEGER NOT NULL,
  msTime INTEGER NOT NULL,
  Temp1 REAL, Xacc1 REAL, Xvel1 REAL, Xdisp1 REAL, Yacc1 REAL, Yvel1 REAL, Ydisp1 REAL, Zacc1 REAL, Zvel1 REAL, Zdisp1 REAL,
  Temp2 REAL, Xacc2 REAL, Xvel2 REAL, Xdisp2 REAL, Yacc2 REAL, Yvel2 REAL, Ydisp2 REAL, Zacc2 REAL, Zvel2 REAL, Zdisp2 REAL,
  Temp3 REAL, Xacc3 REAL, Xvel3 REAL, Xdisp3 REAL, Yacc3 REAL, Yvel3 REAL, Ydisp3 REAL, Zacc3 REAL, Zvel3 REAL, Zdisp3 REAL,
  Temp4 REAL, Xacc4 REAL, Xvel4 REAL, Xdisp4 REAL, Yacc4 REAL, Yvel4 REAL, Ydisp4 REAL, Zacc4 REAL, Zvel4 REAL, Zdisp4 REAL,
  Temp5 REAL, Xacc5 REAL, Xvel5 REAL, Xdisp5 REAL, Yacc5 REAL, Yvel5 REAL, Ydisp5 REAL, Zacc5 REAL, Zvel5 REAL, Zdisp5 REAL,
  Temp6 REAL, Xacc6 REAL, Xvel6 REAL, Xdisp6 REAL, Yacc6 REAL, Yvel6 REAL, Ydisp6 REAL, Zacc6 REAL, Zvel6 REAL, Zdisp6 REAL
);

COMMIT;
