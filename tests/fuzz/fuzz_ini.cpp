// INI reading and writing on arbitrary file contents, and the GBK conversions.
#include "GbkText.h"
#include "IniFile.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/korvane-fuzz-ini-" + std::to_string(getpid()) + ".ini";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    CIniFile ini(path);
    (void)ini.ReadString("COMM", "PORT", "d");
    (void)ini.ReadInt("SENSOR", "ID1");
    (void)GbkToUtf8(bytes);
    (void)Utf8ToGbk(bytes);
    // A write followed by a read must give back what was written, whatever surrounds it.
    if (ini.WriteString("MB", "OVERTIME", "123") && ini.ReadInt("MB", "OVERTIME") != 123) {
        std::abort();
    }
    return 0;
}
