-- What the program keeps beside table `data`. The build adds it to the delivered file; the
-- program runs it, in one transaction, on a file that lacks any part of it (a file with just
-- table `data`, as another tool or an older build makes it), which also recounts the rows.

-- Time order and the reads at either end of it; rowid (implicit in the index) keeps equal
-- times in insertion order.
CREATE INDEX IF NOT EXISTS data_time ON data (Time);

-- Row count kept in step with the table, so that showing it does not scan the rows. Inserts
-- and deletes, ours or another program's, count through the triggers in their own transaction.
CREATE TABLE IF NOT EXISTS data_count (n INTEGER NOT NULL);
DELETE FROM data_count;
INSERT INTO data_count (n) SELECT count(*) FROM data;
CREATE TRIGGER IF NOT EXISTS data_count_insert AFTER INSERT ON data
BEGIN
  UPDATE data_count SET n = n + 1;
END;
CREATE TRIGGER IF NOT EXISTS data_count_delete AFTER DELETE ON data
BEGIN
  UPDATE data_count SET n = n - 1;
END;

-- Summaries of the rows, so that a trend over days or months reads a few rows per pixel column
-- rather than millions: per bucket of `span` seconds (10 s, 1 min, 10 min, 1 h; bucket =
-- Time / span) and per column `col` (its place in the table: 0 counts the rows, 2..61 are
-- Temp1 .. Zdisp6) the count of values, their minimum, maximum and sum. A NULL is no value: a
-- bucket where a sensor sent nothing has no row for its columns. Kept by the trigger as rows
-- are inserted, by anyone; the program rebuilds an hour whose count disagrees with `data`.
CREATE TABLE IF NOT EXISTS data_summary (
  span   INTEGER NOT NULL,
  col    INTEGER NOT NULL,
  bucket INTEGER NOT NULL,
  n      INTEGER NOT NULL,
  lo     REAL,
  hi     REAL,
  total  REAL,
  PRIMARY KEY (span, col, bucket)
) WITHOUT ROWID;
-- Summaries before this time outlive their rows on purpose (they are kept longer than the rows).
CREATE TABLE IF NOT EXISTS data_summary_kept (before INTEGER NOT NULL);
INSERT INTO data_summary_kept (before) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM data_summary_kept);
CREATE TRIGGER IF NOT EXISTS data_summary_insert AFTER INSERT ON data
BEGIN
  INSERT INTO data_summary (span, col, bucket, n, lo, hi, total)
  SELECT s.column1, v.column1, new.Time / s.column1, 1, v.column2, v.column2, v.column2
  FROM (VALUES (10), (60), (600), (3600)) AS s,
       (VALUES (0, NULL),
         (2, new.Temp1), (3, new.Xacc1), (4, new.Xvel1), (5, new.Xdisp1), (6, new.Yacc1), (7, new.Yvel1), (8, new.Ydisp1), (9, new.Zacc1), (10, new.Zvel1), (11, new.Zdisp1),
         (12, new.Temp2), (13, new.Xacc2), (14, new.Xvel2), (15, new.Xdisp2), (16, new.Yacc2), (17, new.Yvel2), (18, new.Ydisp2), (19, new.Zacc2), (20, new.Zvel2), (21, new.Zdisp2),
         (22, new.Temp3), (23, new.Xacc3), (24, new.Xvel3), (25, new.Xdisp3), (26, new.Yacc3), (27, new.Yvel3), (28, new.Ydisp3), (29, new.Zacc3), (30, new.Zvel3), (31, new.Zdisp3),
         (32, new.Temp4), (33, new.Xacc4), (34, new.Xvel4), (35, new.Xdisp4), (36, new.Yacc4), (37, new.Yvel4), (38, new.Ydisp4), (39, new.Zacc4), (40, new.Zvel4), (41, new.Zdisp4),
         (42, new.Temp5), (43, new.Xacc5), (44, new.Xvel5), (45, new.Xdisp5), (46, new.Yacc5), (47, new.Yvel5), (48, new.Ydisp5), (49, new.Zacc5), (50, new.Zvel5), (51, new.Zdisp5),
         (52, new.Temp6), (53, new.Xacc6), (54, new.Xvel6), (55, new.Xdisp6), (56, new.Yacc6), (57, new.Yvel6), (58, new.Ydisp6), (59, new.Zacc6), (60, new.Zvel6), (61, new.Zdisp6)) AS v
  WHERE v.column1 = 0 OR v.column2 IS NOT NULL
  ON CONFLICT DO UPDATE SET n = n + 1, lo = min(lo, excluded.lo), hi = max(hi, excluded.hi),
                            total = total + excluded.total;
END;
