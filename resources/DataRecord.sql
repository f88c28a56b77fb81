-- Record database "DataRecord.mdb": one row of all six sensors per record interval.
-- The build makes the delivered file from this script; the program never creates it.

-- Write-ahead logging is a property of the file; each connection adds synchronous=FULL.
PRAGMA journal_mode = WAL;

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

-- Time order and the reads at either end of it; rowid (implicit in the index) keeps equal
-- times in insertion order.
CREATE INDEX data_time ON data (Time);

-- Row count kept in step with the table, so that showing it does not scan the rows.
-- Inserts count through the trigger in the inserting transaction; the clear sets 0 in its own.
CREATE TABLE data_count (n INTEGER NOT NULL);
INSERT INTO data_count (n) VALUES (0);
CREATE TRIGGER data_count_insert AFTER INSERT ON data
BEGIN
  UPDATE data_count SET n = n + 1;
END;

COMMIT;
