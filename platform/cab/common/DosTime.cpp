// SPDX-License-Identifier: MIT
#include "platform/cab/common/DosTime.h"

#include <cstdint>

namespace brixamo::cab {

namespace {

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar; a day past the month's
// end runs on into the next month, as mktime's normalisation would.
std::int64_t daysFromCivil(int year, int month, int day) {
    year -= month <= 2;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return std::int64_t{era} * 146097 + dayOfEra - 719468;
}

// Seconds east of UTC in the local zone at t. localtime_r reads the zone once per process, where
// mktime looks at /etc/localtime again on every call: one stat a file in a large cabinet.
long localOffsetAt(std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return 0;
    return tm.tm_gmtoff;
}

}  // namespace

DosDateTime toDosDateTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    int year = tm.tm_year + 1900;
    if (year < 1980) return {static_cast<std::uint16_t>((0 << 9) | (1 << 5) | 1), 0};
    if (year > 2107) {
        return {static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31),
                static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29)};
    }
    DosDateTime dt;
    dt.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    dt.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return dt;
}

bool fromDosDateTime(DosDateTime dt, std::time_t& out) {
    const int year = ((dt.date >> 9) & 0x7F) + 1980;
    const int month = (dt.date >> 5) & 0x0F;
    const int day = dt.date & 0x1F;
    const int hour = (dt.time >> 11) & 0x1F;
    const int minute = (dt.time >> 5) & 0x3F;
    const int second = (dt.time & 0x1F) * 2;
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
    // The clock reading as if it were UTC, then moved by the zone's offset at that moment; the
    // second step settles readings near a change of offset (daylight saving).
    const std::time_t wall = static_cast<std::time_t>(daysFromCivil(year, month, day) * 86400 + hour * 3600 +
                                                      minute * 60 + second);
    const std::time_t guess = wall - localOffsetAt(wall);
    out = wall - localOffsetAt(guess);
    return true;
}

}  // namespace brixamo::cab
