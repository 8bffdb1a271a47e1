// The corpus of hand-written settings files (tests/data/settings_corpus):
// its cases, planting one in a folder, and the records kept beside them.
#pragma once

#include <string>
#include <vector>

namespace corpus {

// What every reader gave for a case's files (plain text, one line a value).
inline constexpr const char *kReadRecord = "read.record";
// The modes some of a case's files have, one "<file> <octal mode>" a line.
inline constexpr const char *kModes = "modes.list";

std::string root();

struct Case {
    std::string kind, case_name;     // the folder names: <kind>/<case>
    std::string dir;                 // the case's folder in the corpus
    std::vector<std::string> files;  // its settings files, relative, sorted
    std::string name() const { return kind + "/" + case_name; }
    bool holds(const std::string &file) const;
    // Copies the files into the folder (made as needed) and gives them
    // their modes; false when any step failed.
    bool plant(const std::string &folder) const;
};

// Every case, sorted by kind and name.
std::vector<Case> cases();

// True when TALVEX_CORPUS_RECORD asks for the records to be written.
bool recording();

// The lines that differ between two texts ("" when none): each line only
// in the first as "- line", each only in the second as "+ line", in order.
std::string line_diff(const std::string &recorded, const std::string &now);

}  // namespace corpus
