// The free-space judgement of recording: said once per change, with room to spare before it
// goes back, and rows held below the floor.
#include "DiskSpace.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kMB = int64_t{1} << 20;

struct Step {
    int64_t freeMB;
    const char* said; // "" when nothing is said
    bool rows;        // rows are written
};

TEST(DiskSpaceWatch, SaysEachChangeOnceAndHoldsRowsBelowTheFloor) {
    const std::vector<Step> steps = {
        {5000, "", true},
        {1023, "磁盘空间不足: /data/DataRecord.mdb 剩余 1023 MB", true},
        {900, "", true},
        {1030, "", true}, // back above 1 GiB, but not by enough to say so
        {255, "磁盘空间不足: /data/DataRecord.mdb 剩余 255 MB，低于256 MB，已暂停写入数据库，新数据暂存待写",
         false},
        {300, "", false}, // not yet room to spare
        {330, "磁盘空间不足: /data/DataRecord.mdb 剩余 330 MB", true},
        {-1, "", true}, // no figure: nothing judged
        {1100, "磁盘空间已恢复: /data/DataRecord.mdb 剩余 1100 MB", true},
        {100, "磁盘空间不足: /data/DataRecord.mdb 剩余 100 MB，低于256 MB，已暂停写入数据库，新数据暂存待写",
         false},
        {4000, "磁盘空间已恢复: /data/DataRecord.mdb 剩余 4000 MB", true},
    };
    DiskSpaceWatch watch;
    for (const Step& s : steps) {
        const bool said = watch.Judge("/data/DataRecord.mdb", s.freeMB < 0 ? -1 : s.freeMB * kMB);
        EXPECT_EQ(said ? watch.Text() : std::string(), s.said) << s.freeMB << " MB";
        EXPECT_EQ(watch.RowsAllowed(), s.rows) << s.freeMB << " MB";
    }
    EXPECT_GT(FreeDiskBytes("/"), 0);
    EXPECT_EQ(FreeDiskBytes("/no/such/dir/DataRecord.mdb"), -1);
}

} // namespace
