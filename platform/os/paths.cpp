/*
 * Builds the program's folder names from environment variables, maps file names onto existing
 * entries without regard to letter case, and creates folders and files with exact modes. The
 * existence tests and both folder-creating functions pass their argument through ResolvePath,
 * which normalises separators first. CreateFileWithMode and OpenForAppend use the path as given,
 * so a name that needs matching must be resolved before the call. Folder functions report failure
 * by throwing EInOutError, the two file functions by returning -1 with errno set.
 */
#include "platform/os/paths.h"

#include "platform/os/oserror.h"
#include "platform/text/ascii.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace os {

namespace {

std::string Env(const char *name)
{
    const char *v = std::getenv(name);
    // A null pointer must not reach std::string, so an unset variable reads the same as an empty
    // one.
    return v ? std::string(v) : std::string();
}

// An empty HOME counts as unset; the user database is asked next, and /tmp is the last resort.
std::string HomeFolder()
{
    std::string home = Env("HOME");
    if (!home.empty())
        return home;
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/tmp";
}

std::string ErrnoText(int err) { return std::strerror(err); }

} // namespace

std::string WithSlash(std::string_view path)
{
    std::string s(path);
    if (!s.empty() && s.back() != '/')
        s += '/';
    return s;
}

std::string ProgramFolder()
{
    std::string home = Env("TARROW_HOME");
    // Separators are normalised before WithSlash, so a closing backslash is not followed by a
    // second slash: "/srv\tarrow\" gives "/srv/tarrow/".
    if (!home.empty())
        return WithSlash(NormalizeSeparators(home));
    std::string data = Env("XDG_DATA_HOME");
    if (data.empty())
        data = HomeFolder() + "/.local/share";
    return WithSlash(NormalizeSeparators(data + "/tarrow"));
}

std::string ConfigFolder()
{
    std::string cfg = Env("XDG_CONFIG_HOME");
    if (cfg.empty())
        cfg = HomeFolder() + "/.config";
    return WithSlash(NormalizeSeparators(cfg + "/tarrow"));
}

std::string RuntimeFolder()
{
    std::string base = Env("XDG_RUNTIME_DIR");
    std::string dir;
    struct stat bst {};
    // A variable naming something that is not a folder is ignored. The fallback carries the user
    // id because /tmp is common to all users.
    if (!base.empty() && stat(base.c_str(), &bst) == 0 && S_ISDIR(bst.st_mode))
        dir = NormalizeSeparators(base + "/tarrow");
    else
        dir = "/tmp/tarrow-" + std::to_string(getuid());
    // EEXIST is accepted here because the checks below decide whether the existing entry will do.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw EInOutError("Cannot create the folder " + dir + ": " + ErrnoText(errno));
    struct stat st {};
    // lstat does not follow a symbolic link, so a link of this name fails the S_ISDIR test even
    // when it points to a folder.
    if (lstat(dir.c_str(), &st) != 0)
        throw EInOutError("Cannot open the folder " + dir + ": " + ErrnoText(errno));
    // The mask 077 covers the group and other bits: 0700 passes, while 0750 leaves 050 and is
    // refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
        throw EInOutError("The folder " + dir + " is not a private folder of this user.");
    return WithSlash(dir);
}

std::string NormalizeSeparators(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        // Conversion comes before the repeat test, so a mixed pair such as "\/" also collapses to
        // one "/".
        if (c == '\\')
            c = '/';
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out += c;
    }
    return out;
}

// Works from left to right. out holds the real spelling found so far, so each component is looked
// up in the folder already resolved. With "documents/x.log" on disk, "Documents\X.LOG" gives
// "documents/x.log". "." and ".." are copied without a lookup.
std::string ResolvePath(std::string_view path)
{
    std::string norm = NormalizeSeparators(path);
    if (norm.empty())
        return norm;
    const bool absolute = norm.front() == '/';
    const bool trailing = norm.size() > 1 && norm.back() == '/';

    std::vector<std::string> parts;
    std::size_t pos = absolute ? 1 : 0;
    while (pos <= norm.size()) {
        std::size_t end = norm.find('/', pos);
        if (end == std::string::npos)
            end = norm.size();
        // The empty piece after a closing separator is dropped here; trailing remembers it.
        if (end > pos)
            parts.emplace_back(norm.substr(pos, end - pos));
        pos = end + 1;
    }

    std::string out = absolute ? "/" : "";
    bool lookup = true; // false once a component matched nothing
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string part = parts[i];
        if (lookup && part != "." && part != "..") {
            std::string candidate = out + part;
            struct stat st {};
            // An exact name needs no folder scan. lstat makes a symbolic link count as an entry
            // even when its target is missing.
            if (lstat(candidate.c_str(), &st) != 0) {
                std::string best;
                // An empty out means the first component of a relative path, which is looked up in
                // the current folder.
                if (DIR *d = opendir(out.empty() ? "." : out.c_str())) {
                    while (dirent *e = readdir(d)) {
                        std::string_view name(e->d_name);
                        if (name == "." || name == "..")
                            continue;
                        // Several spellings may exist: the smallest wins, so
                        // the choice does not depend on the directory order.
                        if (txt::SameText(name, part) && (best.empty() || name < best))
                            best = std::string(name);
                    }
                    closedir(d);
                }
                // Nothing can exist below a missing component, so the rest is copied as written.
                if (best.empty())
                    lookup = false;
                else
                    part = best;
            }
        }
        out += part;
        if (i + 1 < parts.size())
            out += '/';
    }
    if (trailing && !out.empty() && out.back() != '/')
        out += '/';
    return out;
}

bool PathExists(std::string_view path)
{
    struct stat st {};
    // stat follows links, so a link whose target is missing counts as absent although ResolvePath
    // matched its name.
    return stat(ResolvePath(path).c_str(), &st) == 0;
}

bool DirExists(std::string_view path)
{
    struct stat st {};
    return stat(ResolvePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void CreateDirIfMissing(std::string_view path, unsigned mode)
{
    std::string p = ResolvePath(path);
    // Closing slashes go, but the root folder "/" keeps its only one.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    struct stat st {};
    if (stat(p.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return;
        throw EInOutError("Cannot create the folder " + p + ": a file of that name exists.");
    }
    if (mkdir(p.c_str(), mode) != 0) {
        if (errno == EEXIST)
            return; // made meanwhile by someone else: theirs
        throw EInOutError("Cannot create the folder " + p + ": " + ErrnoText(errno));
    }
    // mkdir applies the umask; the folder's mode is the program's rule.
    // Inside a folder shared through its set-group-ID bit the new folder has
    // taken the bit and the group from its parent; it keeps the bit, so that
    // what is made in it goes to the group too.
    struct stat made {};
    if (stat(p.c_str(), &made) != 0)
        throw EInOutError("Cannot open the folder " + p + ": " + ErrnoText(errno));
    // chmod replaces the whole mode, so the inherited bit must be passed again: 0770 under such a
    // parent becomes 02770.
    if (chmod(p.c_str(), mode | (made.st_mode & S_ISGID)) != 0)
        throw EInOutError("Cannot set the mode of the folder " + p + ": " + ErrnoText(errno));
}

int CreateFileWithMode(const std::string &path, int flags, unsigned mode)
{
    // O_EXCL guarantees that the file is new, so the mode change and the unlink below never touch
    // a file that was there before.
    const int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    // open applies the umask: 0660 under umask 022 would leave 0640. fchmod sets the full mode.
    if (fchmod(fd, mode) != 0) {
        // close and unlink may change errno, so the cause is kept for the caller.
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = err;
        return -1;
    }
    return fd;
}

int OpenForAppend(const std::string &path, bool *created, unsigned mode)
{
    if (created)
        *created = false;
    for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        // The plain open comes first so that an existing file keeps its mode. Errors other than
        // ENOENT go back to the caller at once.
        if (fd >= 0 || errno != ENOENT)
            return fd;
        const int made = CreateFileWithMode(path, O_WRONLY | O_APPEND, mode);
        if (made >= 0) {
            if (created)
                *created = true;
            return made;
        }
        if (errno != EEXIST)
            return -1;
        // Made meanwhile by another copy: opened as it is.
    }
}

// Parents come first because CreateDirIfMissing makes one level only: "/a/b" yields "/a", then
// "/a/b". Starting at 1 steps over the leading slash. Levels that exist keep their mode, and an
// empty path does nothing.
void CreateDirTree(std::string_view path, unsigned mode)
{
    std::string p = ResolvePath(path);
    std::size_t pos = 1;
    while (pos <= p.size()) {
        std::size_t end = p.find('/', pos);
        if (end == std::string::npos)
            end = p.size();
        std::string prefix = p.substr(0, end);
        if (!prefix.empty() && prefix != "/")
            CreateDirIfMissing(prefix, mode);
        pos = end + 1;
    }
}

} // namespace os
