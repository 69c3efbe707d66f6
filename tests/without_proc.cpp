// Runs a program where a minimal container, a chroot or an initramfs shell
// would: with no /proc, so that it cannot learn its terminal's name from
// there. The mounts are made in a mount namespace of its own (a user
// namespace of its own too, where it is not allowed one without), so that
// nothing changes for anyone else.
//
//   without_proc [--alone] [--check] PROGRAM [ARGUMENT...]
//
// /proc is an empty folder, the rest as it is. With --alone, PROGRAM runs
// in a root of its own that holds nothing but a copy of it and /dev (with
// /dev/pts), as `/PROGRAM-NAME`: it must be a static program. With
// --check, all of that is made, and it ends there with status 0 instead of
// starting PROGRAM.
//
// Status 77, with the reason on standard error, where that cannot be done
// here (no namespace to be had, or, with --alone, a program that needs a
// dynamic loader); 127 when PROGRAM cannot be started.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int CANNOT_HERE = 77;
const int CANNOT_START = 127;
// Where the root of its own is made, in the namespace's own mount over it.
const char* const ROOT_PARENT = "/tmp";
const char* const ROOT = "/tmp/root";

int CannotHere(const std::string& why) {
    std::fprintf(stderr, "without_proc: %s\n", why.c_str());
    return CANNOT_HERE;
}

std::string Failed(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool WriteFile(const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    file.close();
    return !file.fail();
}

// A mount namespace of its own, its mounts not shared with the one it
// came from. Where that needs rights it has not, a user namespace of its
// own as well, in which it is root.
bool OwnMountNamespace(std::string& why) {
    if (unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            why = Failed("no mount namespace of its own (unshare)");
            return false;
        }
        if (!WriteFile("/proc/self/setgroups", "deny") ||
            !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            why = "no user namespace to be had";
            return false;
        }
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = Failed("the mounts cannot be made private");
        return false;
    }
    return true;
}

// An empty, unwritable folder over `path`.
bool EmptyOver(const char* path, std::string& why) {
    if (mount("none", path, "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k") != 0) {
        why = Failed((std::string("nothing can be mounted over ") + path).c_str());
        return false;
    }
    return true;
}

// Whether the ELF program's bytes name a dynamic loader.
bool NeedsALoader(const std::string& program) {
    Elf64_Ehdr header{};
    if (program.size() < sizeof header) {
        return true;
    }
    std::memcpy(&header, program.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
        return true;  // a script, or not a program this knows
    }
    for (size_t index = 0; index < header.e_phnum; ++index) {
        Elf64_Phdr segment{};
        const size_t at = header.e_phoff + index * header.e_phentsize;
        if (at + sizeof segment > program.size()) {
            return true;
        }
        std::memcpy(&segment, program.data() + at, sizeof segment);
        if (segment.p_type == PT_INTERP) {
            return true;
        }
    }
    return false;
}

// A root of its own holding a copy of the program and /dev, entered.
// Returns the program's path in it, "" when it cannot be made.
std::string RootOfItsOwn(const std::string& program, std::string& why) {
    std::ifstream file(program, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!file || bytes.empty()) {
        why = "cannot read " + program;
        return "";
    }
    if (NeedsALoader(bytes)) {
        why = program + " is not a static program, and a root of its own holds nothing else";
        return "";
    }
    const std::string name = "/" + program.substr(program.rfind('/') + 1);
    const std::string copy = ROOT + name;
    const std::string dev = std::string(ROOT) + "/dev";
    if (mount("none", ROOT_PARENT, "tmpfs", MS_NOSUID, "mode=0755") != 0 || mkdir(ROOT, 0755) != 0 ||
        mkdir(dev.c_str(), 0755) != 0) {
        why = Failed("no folder for a root of its own");
        return "";
    }
    std::ofstream out(copy, std::ios::binary);
    out << bytes;
    out.close();
    if (out.fail() || chmod(copy.c_str(), 0755) != 0) {
        why = Failed("the program cannot be copied");
        return "";
    }
    if (mount("/dev", dev.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        why = Failed("/dev cannot be bound into the root");
        return "";
    }
    if (chroot(ROOT) != 0 || chdir("/") != 0) {
        why = Failed("chroot");
        return "";
    }
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    bool alone = false;
    bool check = false;
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        alone = alone || std::strcmp(argv[first], "--alone") == 0;
        check = check || std::strcmp(argv[first], "--check") == 0;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: without_proc [--alone] [--check] PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    std::vector<char*> command(argv + first, argv + argc);
    command.push_back(nullptr);
    std::string why;
    if (!OwnMountNamespace(why)) {
        return CannotHere(why);
    }
    std::string program = argv[first];
    if (alone) {
        program = RootOfItsOwn(program, why);
        if (program.empty()) {
            return CannotHere(why);
        }
    } else if (!EmptyOver("/proc", why)) {
        return CannotHere(why);
    }
    if (access("/proc/self", F_OK) == 0) {
        return CannotHere("/proc is still there");
    }
    if (check) {
        return 0;
    }
    execv(program.c_str(), command.data());
    std::fprintf(stderr, "without_proc: %s: %s\n", program.c_str(), std::strerror(errno));
    return CANNOT_START;
}
