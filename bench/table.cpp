/*
 * Formats figures and writes them out as an aligned table or as CSV. A Row holds its value already
 * as text, so both writers show the same digits, and both put the same six column names first.
 */
#include "bench/table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string Number(double value, int decimals) {
    if (std::isnan(value)) {
        return "n/a";
    }
    char text[64];
    // Rounds to the given decimals: 0.126 with 2 gives "0.13".
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

Row Figure(const std::string& subject, const std::string& figure, const std::string& value, const std::string& unit) {
    return Row{subject, figure, value, unit, "-", "-"};
}

void PrintTable(const std::vector<Row>& rows) {
    // The starting widths are the lengths of the titles, so columns line up even when the values
    // are shorter or there are no rows.
    size_t widths[6] = {7, 6, 5, 4, 6, 5};
    for (const Row& row : rows) {
        widths[0] = std::max(widths[0], row.subject.size());
        widths[1] = std::max(widths[1], row.figure.size());
        widths[2] = std::max(widths[2], row.value.size());
        widths[3] = std::max(widths[3], row.unit.size());
        widths[4] = std::max(widths[4], row.target.size());
    }
    // Values are right-aligned and the other columns left-aligned; the last column needs no
    // padding.
    const auto line = [&widths](const Row& row) {
        std::printf("%-*s  %-*s  %*s  %-*s  %-*s  %s\n", static_cast<int>(widths[0]), row.subject.c_str(),
                    static_cast<int>(widths[1]), row.figure.c_str(), static_cast<int>(widths[2]), row.value.c_str(),
                    static_cast<int>(widths[3]), row.unit.c_str(), static_cast<int>(widths[4]), row.target.c_str(),
                    row.meets.c_str());
    };
    line(Row{"subject", "figure", "value", "unit", "target", "meets"});
    for (const Row& row : rows) {
        line(row);
    }
}

bool WriteCsv(const std::vector<Row>& rows, const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    std::fprintf(file, "subject,figure,value,unit,target,meets\n");
    for (const Row& row : rows) {
        std::fprintf(file, "%s,%s,%s,%s,%s,%s\n", row.subject.c_str(), row.figure.c_str(), row.value.c_str(),
                     row.unit.c_str(), row.target.c_str(), row.meets.c_str());
    }
    // Closing writes out what is still buffered, so a full disk may show only here.
    return std::fclose(file) == 0;
}
