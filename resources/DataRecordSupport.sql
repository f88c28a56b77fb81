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
