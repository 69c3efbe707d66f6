#pragma once

// The benchmarks' figures as one table: a row per figure, printed aligned
// and written as CSV (subject,figure,value,unit,target,meets).

#include <string>
#include <vector>

struct Row {
    std::string subject;
    std::string figure;
    std::string value;
    std::string unit;
    std::string target;  // "-" for a figure without one
    std::string meets;   // "yes", "NO", "n/a" where nothing was measured, "-"
};

// With that many decimals; "n/a" for NaN.
std::string Number(double value, int decimals);

// A figure without a target.
Row Figure(const std::string& subject, const std::string& figure, const std::string& value, const std::string& unit);

void PrintTable(const std::vector<Row>& rows);
bool WriteCsv(const std::vector<Row>& rows, const std::string& path);
