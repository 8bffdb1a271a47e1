// The corpus of hand-written settings files and its records.
#include "support/settings_corpus.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/test_files.h"

namespace fs = std::filesystem;

namespace corpus {

std::string root() { return std::string(TALVEX_SOURCE_DIR) + "/tests/data/settings_corpus"; }

bool Case::holds(const std::string &file) const { return std::find(files.begin(), files.end(), file) != files.end(); }

bool Case::plant(const std::string &folder) const {
    std::error_code ec;
    for (const std::string &file : files) {
        const fs::path to = fs::path(folder) / file;
        fs::create_directories(to.parent_path(), ec);
        // copy_file without options fails when the target exists, so a file left by an earlier
        // plant is removed first. Removing a missing file is not an error.
        fs::remove(to, ec);
        // The copy sets `ec` anew, so a folder that could not be made shows up here as a failed
        // copy.
        if (!fs::copy_file(fs::path(dir) / file, to, ec) || ec) return false;
    }
    std::istringstream modes(read_file(dir + "/" + kModes));
    std::string file, mode;
    // Names and modes are split at white space, so a listed file name cannot hold a space. The
    // mode is read in base 8: "600" gives owner read and write.
    while (modes >> file >> mode)
        if (chmod((folder + "/" + file).c_str(), (mode_t)std::strtol(mode.c_str(), nullptr, 8)) != 0) return false;
    return true;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    std::error_code ec;
    for (const std::string &kind : folder_names(root()))
        for (const std::string &name : folder_names(root() + "/" + kind)) {
            Case c{kind, name, root() + "/" + kind + "/" + name, {}};
            // An error ends the walk of this case's folder; the case is still added with the files
            // found so far.
            for (auto it = fs::recursive_directory_iterator(c.dir, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec)) {
                if (!it->is_regular_file()) continue;
                const std::string relative = fs::relative(it->path(), c.dir).string();
                if (relative != kReadRecord && relative != kModes) c.files.push_back(relative);
            }
            // The directory walk has no set order, so sorting is what makes the list the same on
            // every run.
            std::sort(c.files.begin(), c.files.end());
            out.push_back(c);
        }
    return out;
}

bool recording() {
    const char *v = std::getenv("TALVEX_CORPUS_RECORD");
    // Unset, empty and "0" mean no; other values, even "false", mean yes.
    return v && *v && std::string(v) != "0";
}

namespace {

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A line as a diff shows it: a CR at its end written out.
std::string shown_line(std::string line) {
    if (!line.empty() && line.back() == '\r') line.replace(line.size() - 1, 1, "<CR>");
    return line;
}

}  // namespace

std::string line_diff(const std::string &recorded, const std::string &now) {
    const std::vector<std::string> a = lines(recorded), b = lines(now);
    // The longest common subsequence of the lines, then the lines outside it.
    std::vector<std::vector<int>> common(a.size() + 1, std::vector<int>(b.size() + 1, 0));
    // common[i][j] is the length of the longest common subsequence of a from line i and b from
    // line j. Filling runs from the end because a cell reads the row below and the cell to its
    // right; the extra last row and column stay 0.
    for (size_t i = a.size(); i-- > 0;)
        for (size_t j = b.size(); j-- > 0;)
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    std::string out;
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && j < b.size() && a[i] == b[j]) {
            i++, j++;
        } else if (j < b.size() && (i == a.size() || common[i][j + 1] >= common[i + 1][j])) {
            // A tie puts the added line first: recorded "x" against now "y" gives "+ y", then "-
            // x". The test for i == a.size() comes before the table is read, since row i + 1 would
            // not exist there.
            out += "+ " + shown_line(b[j++]) + "\n";
        } else {
            out += "- " + shown_line(a[i++]) + "\n";
        }
    }
    return out;
}

}  // namespace corpus
