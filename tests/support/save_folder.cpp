/*
 * Builds a sandbox's saves folder with a save and a backup that hold different bytes, replaces the
 * save by a rename, and searches the folder for a file that still holds given bytes.
 */
#include "tests/support/save_folder.h"

#include <sys/stat.h>

#include <cstdio>

#include "support/test_files.h"

std::string whole_save(uint8_t value) { return std::string(8192, (char)value); }

std::string saves_with_backup(const HostSandbox &box, const std::string &config) {
    box.write("config.ini", config);
    const std::string saves = box.dir() + "/saves";
    mkdir(saves.c_str(), 0755);
    write_file(saves + "/save.srm", whole_save(0x30));
    write_file(saves + "/save.srm.bak", whole_save(0x2f));
    return saves;
}

bool save_kept(const std::string &saves, const std::string &bytes, const std::string &outputs) {
    for (const std::string &name : folder_names(saves)) {
        struct stat st {};
        const std::string path = saves + "/" + name;
        // lstat does not follow links, so a symbolic link to a file with the right bytes does not
        // count as a kept save.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || read_file(path) != bytes) continue;
        // Matching bytes under another name, such as other.tmp, count only when `outputs` names
        // that file.
        if (name == "save.srm" || name == "save.srm.bak" || names_file(outputs, name)) return true;
    }
    return false;
}

bool put_other_save(const std::string &saves, const std::string &bytes) {
    write_file(saves + "/other.tmp", bytes);
    return std::rename((saves + "/other.tmp").c_str(), (saves + "/save.srm").c_str()) == 0;
}
