// SPDX-License-Identifier: MIT
// DOS times name local time: read back to the moment mktime gives, across changes of offset.

#include "platform/cab/common/DosTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace brixamo::cab {

namespace {

// Sets the zone for the scope and puts the old one back after.
class Zone {
  public:
    explicit Zone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~Zone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    std::optional<std::string> old_;
};

std::time_t byMktime(DosDateTime dt) {
    std::tm tm{};
    tm.tm_year = ((dt.date >> 9) & 0x7F) + 80;
    tm.tm_mon = ((dt.date >> 5) & 0x0F) - 1;
    tm.tm_mday = dt.date & 0x1F;
    tm.tm_hour = (dt.time >> 11) & 0x1F;
    tm.tm_min = (dt.time >> 5) & 0x3F;
    tm.tm_sec = (dt.time & 0x1F) * 2;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

DosDateTime dos(int year, int month, int day, int hour, int minute, int second) {
    return {static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day),
            static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2))};
}

}  // namespace

TEST(DosTime, LocalTimeReadsAsMktimeReadsIt) {
    const DosDateTime moments[] = {
        dos(1980, 1, 1, 0, 0, 0), dos(2021, 6, 15, 12, 34, 56), dos(2024, 2, 29, 23, 59, 58),
        dos(2107, 12, 31, 23, 59, 58),
        // Either side of the changes to and from summer time in central Europe, 2023.
        dos(2023, 3, 26, 1, 59, 58), dos(2023, 3, 26, 3, 0, 0), dos(2023, 10, 29, 1, 59, 58),
        dos(2023, 10, 29, 3, 0, 0),
        dos(2023, 2, 31, 10, 0, 0),  // the 31st of February runs on into March, as in mktime
    };
    for (const char* tz : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "<+1345>-13:45"}) {
        const Zone zone(tz);
        for (const DosDateTime& dt : moments) {
            SCOPED_TRACE(std::string(tz) + " " + std::to_string(dt.date) + " " + std::to_string(dt.time));
            std::time_t got = 0;
            ASSERT_TRUE(fromDosDateTime(dt, got));
            EXPECT_EQ(got, byMktime(dt));
        }
    }
}

TEST(DosTime, FieldsThatNameNoMomentAreRefused) {
    std::time_t out = 0;
    for (const DosDateTime dt :
         {dos(2020, 0, 1, 0, 0, 0), dos(2020, 13, 1, 0, 0, 0), dos(2020, 1, 0, 0, 0, 0),
          dos(2020, 1, 1, 24, 0, 0), dos(2020, 1, 1, 0, 60, 0), dos(2020, 1, 1, 0, 0, 60)}) {
        EXPECT_FALSE(fromDosDateTime(dt, out)) << dt.date << " " << dt.time;
    }
}

}  // namespace brixamo::cab
