// ELF core writer of the crash walker. It lays the file out as the kernel
// does (ELF header, one note segment, one load segment per mapping with
// only the chosen bytes present) and reads memory through /proc/<pid>/mem.
// Untouched stack and heap pages read as zeros and are left as holes, so a
// core of a process with many 8 MiB thread stacks stays small on disk.
#include "host/walker/core_file.h"

#include "host/crash_walk.h"

#include <elf.h>
#include <sys/procfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const uint64_t kPage = 4096;
const uint64_t kMaxMapping = 256ull << 20;
const uint64_t kMaxTotal = 2ull << 30;
const size_t kChunk = 1 << 20;
const uint64_t kStackMargin = 64 * 1024;

struct Mapping {
    uint64_t start = 0, end = 0, offset = 0;
    char perms[8] = "";
    std::string path;
    bool written = false;     // private pages copied on write (relocated data)
    bool dont_dump = false;   // marked so by its owner, or device memory
    uint64_t dump = 0;        // bytes written to the core, from dump_from
    uint64_t dump_from = 0;
};

// The mappings with what smaps tells of them beyond maps: whether a file
// mapping has pages of its own (the relocated, then read-only data that
// holds the loader's list of libraries) and the do-not-dump and I/O flags.
std::vector<Mapping> read_maps(pid_t pid) {
    std::vector<Mapping> maps;
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%d/smaps", (int)pid);
    FILE *f = std::fopen(name, "re");
    if (!f) return maps;
    char line[4352];
    while (std::fgets(line, sizeof line, f)) {
        Mapping m;
        unsigned long long start, end, offset, inode, kb;
        unsigned major, minor;
        int path_at = 0;
        if (std::sscanf(line, "%llx-%llx %7s %llx %x:%x %llu %n", &start, &end, m.perms, &offset, &major, &minor,
                        &inode, &path_at) >= 7) {
            m.start = start, m.end = end, m.offset = offset;
            m.path = line + path_at;
            while (!m.path.empty() && (m.path.back() == '\n' || m.path.back() == ' ')) m.path.pop_back();
            maps.push_back(m);
        } else if (!maps.empty() && std::sscanf(line, "Anonymous: %llu", &kb) == 1) {
            maps.back().written = kb > 0;
        } else if (!maps.empty() && std::strncmp(line, "VmFlags:", 8) == 0) {
            maps.back().dont_dump = std::strstr(line, " dd") || std::strstr(line, " io");
        }
    }
    std::fclose(f);
    return maps;
}

// The lowest stack pointer of the threads inside a mapping, or 0.
uint64_t lowest_stack_pointer(const Mapping &m, const CoreThread *threads, int count) {
    uint64_t lowest = 0;
    for (int i = 0; i < count; i++) {
        uint64_t sp = threads[i].regs.rsp;
        if (sp >= m.start && sp < m.end && (!lowest || sp < lowest)) lowest = sp;
    }
    return lowest;
}

// Which part of a mapping the core carries, in the spirit of the kernel's
// default filter: private and shared anonymous memory, file data the
// process wrote to, ELF headers; never device memory, whose reads can have
// side effects. A stack is carried from a little below its lowest stack
// pointer (the red zone and a margin) up: the rest is unused.
void choose_dump(Mapping &m, int mem_fd, uint64_t stack_pointer) {
    uint64_t size = m.end - m.start;
    m.dump_from = m.start;
    m.dump = 0;
    if (m.perms[0] != 'r' || m.dont_dump || m.path == "[vvar]" || m.path == "[vsyscall]" ||
        m.path.rfind("/dev/", 0) == 0)
        return;
    if (stack_pointer) {
        uint64_t from = (stack_pointer - kStackMargin) & ~(kPage - 1);
        if (stack_pointer > kStackMargin && from > m.start) m.dump_from = from;
        m.dump = m.end - m.dump_from;
        return;
    }
    if (size > kMaxMapping) return;
    bool anonymous = m.path.empty() || m.path[0] == '[';
    if (anonymous || m.perms[1] == 'w' || m.written) {
        m.dump = size;
        return;
    }
    unsigned char magic[4];
    if (m.offset == 0 && pread(mem_fd, magic, 4, (off_t)m.start) == 4 && std::memcmp(magic, ELFMAG, SELFMAG) == 0)
        m.dump = kPage;
}

void add_note(std::string &notes, uint32_t type, const void *desc, size_t size) {
    Elf64_Nhdr header{5, (Elf64_Word)size, type};
    notes.append(reinterpret_cast<const char *>(&header), sizeof header);
    notes.append("CORE\0\0\0\0", 8);  // "CORE" and its terminator, padded to 4 bytes
    notes.append(static_cast<const char *>(desc), size);
    notes.append((4 - size % 4) % 4, '\0');
}

std::string read_proc(pid_t pid, const char *what) {
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%d/%s", (int)pid, what);
    std::string text;
    if (FILE *f = std::fopen(name, "re")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

std::string build_notes(pid_t pid, const CoreThread *threads, int count, const std::vector<Mapping> &maps) {
    std::string notes;
    pid_t ppid = getppid() == pid ? 0 : getppid();
    static_assert(sizeof(elf_gregset_t) == sizeof(struct user_regs_struct), "register layout");
    for (int i = 0; i < count; i++) {
        elf_prstatus status{};
        status.pr_info.si_signo = threads[i].signal;
        status.pr_cursig = (short)threads[i].signal;
        status.pr_pid = threads[i].tid;
        status.pr_ppid = ppid;
        status.pr_pgrp = getpgid(pid);
        status.pr_sid = getsid(pid);
        std::memcpy(&status.pr_reg, &threads[i].regs, sizeof status.pr_reg);
        status.pr_fpvalid = threads[i].have_fpregs;
        add_note(notes, NT_PRSTATUS, &status, sizeof status);
        if (threads[i].have_fpregs) add_note(notes, NT_PRFPREG, &threads[i].fpregs, sizeof threads[i].fpregs);
    }
    elf_prpsinfo info{};
    info.pr_sname = 'R';
    info.pr_pid = pid;
    info.pr_pgrp = getpgid(pid);
    info.pr_sid = getsid(pid);
    std::string comm = read_proc(pid, "comm"), args = read_proc(pid, "cmdline");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    std::strncpy(info.pr_fname, comm.c_str(), sizeof info.pr_fname - 1);
    for (char &c : args)
        if (!c) c = ' ';
    std::strncpy(info.pr_psargs, args.c_str(), sizeof info.pr_psargs - 1);
    add_note(notes, NT_PRPSINFO, &info, sizeof info);
    std::string auxv = read_proc(pid, "auxv");
    if (!auxv.empty()) add_note(notes, NT_AUXV, auxv.data(), auxv.size());
    // The mapped files: count, page size, then start, end and page offset
    // of each, then their names.
    std::vector<uint64_t> words{0, kPage};
    std::string names;
    for (const Mapping &m : maps) {
        if (m.path.empty() || m.path[0] != '/') continue;
        words.insert(words.end(), {m.start, m.end, m.offset / kPage});
        names.append(m.path.c_str(), m.path.size() + 1);
        words[0]++;
    }
    std::string file_note(reinterpret_cast<const char *>(words.data()), words.size() * sizeof words[0]);
    file_note += names;
    add_note(notes, NT_FILE, file_note.data(), file_note.size());
    return notes;
}

bool write_at(int fd, const void *data, size_t size, uint64_t offset) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = pwrite(fd, p, size, (off_t)offset);
        if (n <= 0) return false;
        p += n, size -= (size_t)n, offset += (uint64_t)n;
    }
    return true;
}

bool all_zero(const unsigned char *page, size_t size) {
    for (size_t i = 0; i < size; i += 8) {
        uint64_t word;
        std::memcpy(&word, page + i, 8);
        if (word) return false;
    }
    return true;
}

// Copies one mapping's chosen bytes; pages that cannot be read (a file
// mapping past the end of its file) stay holes, as zeros.
bool copy_memory(int fd, int mem_fd, const Mapping &m, uint64_t file_offset, long long deadline_ms,
                 std::vector<unsigned char> &chunk) {
    for (uint64_t done = 0; done < m.dump;) {
        if (crash_walk_now_ms() > deadline_ms) return false;
        size_t want = (size_t)std::min<uint64_t>(kChunk, m.dump - done);
        ssize_t got = pread(mem_fd, chunk.data(), want, (off_t)(m.dump_from + done));
        if (got <= 0) {
            done += kPage;
            continue;
        }
        for (size_t at = 0; at < (size_t)got; at += kPage) {
            size_t n = std::min<size_t>(kPage, (size_t)got - at);
            if (!all_zero(&chunk[at], n & ~(size_t)7) && !write_at(fd, &chunk[at], n, file_offset + done + at))
                return false;
        }
        done += (uint64_t)got;
    }
    return true;
}

}  // namespace

int crash_core_write(int fd, pid_t pid, int mem_fd, const CoreThread *threads, int count, long long deadline_ms) {
    std::vector<Mapping> maps = read_maps(pid);
    if (maps.empty() || count <= 0) return 0;
    // Stacks first, so that the size limit never drops one.
    uint64_t total = 0;
    for (Mapping &m : maps) {
        uint64_t sp = lowest_stack_pointer(m, threads, count);
        if (sp) choose_dump(m, mem_fd, sp), total += m.dump;
    }
    for (Mapping &m : maps) {
        if (lowest_stack_pointer(m, threads, count)) continue;
        choose_dump(m, mem_fd, 0);
        if (total + m.dump > kMaxTotal) m.dump = 0;
        total += m.dump;
    }
    std::string notes = build_notes(pid, threads, count, maps);

    Elf64_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_ident[EI_OSABI] = ELFOSABI_NONE;
    eh.e_type = ET_CORE;
    eh.e_machine = EM_X86_64;
    eh.e_version = EV_CURRENT;
    eh.e_phoff = sizeof eh;
    eh.e_ehsize = sizeof eh;
    eh.e_phentsize = sizeof(Elf64_Phdr);
    eh.e_phnum = (Elf64_Half)(1 + maps.size());

    std::vector<Elf64_Phdr> ph(1 + maps.size());
    uint64_t notes_at = sizeof eh + ph.size() * sizeof(Elf64_Phdr);
    ph[0] = Elf64_Phdr{PT_NOTE, 0, notes_at, 0, 0, notes.size(), 0, 4};
    uint64_t data_at = (notes_at + notes.size() + kPage - 1) & ~(kPage - 1);
    for (size_t i = 0; i < maps.size(); i++) {
        const Mapping &m = maps[i];
        Elf64_Word flags = (m.perms[0] == 'r' ? PF_R : 0) | (m.perms[1] == 'w' ? PF_W : 0) |
                           (m.perms[2] == 'x' ? PF_X : 0);
        ph[i + 1] = Elf64_Phdr{PT_LOAD, flags, data_at, m.dump_from, 0, m.dump, m.end - m.dump_from, kPage};
        data_at += m.dump;
    }
    if (ftruncate(fd, 0) != 0 || !write_at(fd, &eh, sizeof eh, 0) ||
        !write_at(fd, ph.data(), ph.size() * sizeof ph[0], sizeof eh) ||
        !write_at(fd, notes.data(), notes.size(), notes_at))
        return 0;
    std::vector<unsigned char> chunk(kChunk);
    for (size_t i = 0; i < maps.size(); i++)
        if (maps[i].dump && !copy_memory(fd, mem_fd, maps[i], ph[i + 1].p_offset, deadline_ms, chunk)) return 0;
    return ftruncate(fd, (off_t)data_at) == 0;
}
