// SPDX-License-Identifier: MIT
#include "FuzzWrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "platform/cab/common/Format.h"
#include "platform/cab/common/Names.h"
#include "platform/cab/read/Cabinet.h"
#include "platform/cab/read/FolderStream.h"
#include "platform/cab/write/Writer.h"

namespace brixamo::fuzz {

namespace {

// What the writer's failure record says, without the compressor object's words (which live above
// the format library): the problem's number, the name and the system's or the exception's words.
std::string whatFailed(const cab::WriteFailure& f) {
    std::string text = "problem " + std::to_string(static_cast<int>(f.problem)) + " (" + f.name + ")";
    if (f.sysError != 0) text += ": " + std::string(std::strerror(f.sysError));
    if (!f.detail.empty()) text += ": " + f.detail;
    return text;
}

struct Workspace {
    std::string root;
    Workspace() {
        // tmpfs when there is one: the writer syncs its cabinet, which a disk would make slow.
        char shm[] = "/dev/shm/brixamo-fuzzw-XXXXXX";
        char tmp[] = "/tmp/brixamo-fuzzw-XXXXXX";
        if (::mkdtemp(shm))
            root = shm;
        else if (::mkdtemp(tmp))
            root = tmp;
        else
            root = "/tmp";
    }
    ~Workspace() {
        clear();
        ::rmdir(root.c_str());
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        if (DIR* d = ::opendir(root.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    out.push_back(e->d_name);
            }
            ::closedir(d);
        }
        return out;
    }
    void clear() const {
        for (const std::string& n : names()) ::unlink((root + "/" + n).c_str());
    }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

struct Source {
    std::string name;  // as given to the writer: "/" between folders
    std::vector<std::uint8_t> bytes;
};

// The format's rule for what a name may be, and the writer's: a backslash separates folders inside a
// cabinet, so a name holding one could not come back as itself. The writer must take every other.
bool storable(const std::string& name) {
    return !name.empty() && name.find('\0') == std::string::npos && name.find('\\') == std::string::npos &&
           name.size() <= cab::kMaxNameBytes;
}

std::vector<Source> parseTree(const std::uint8_t* data, std::size_t size) {
    std::vector<Source> files;
    std::size_t pos = 0;
    constexpr std::size_t kMaxTotal = 4u << 20;  // keeps one run quick
    std::size_t total = 0;
    while (pos < size && files.size() < 64) {
        Source s;
        const std::size_t nameLen = std::min<std::size_t>(data[pos], size - pos - 1);
        ++pos;
        s.name.assign(reinterpret_cast<const char*>(data + pos), nameLen);
        pos += nameLen;
        if (pos + 3 > size) {
            files.push_back(std::move(s));
            break;
        }
        const std::size_t len = std::min<std::size_t>(data[pos] | (data[pos + 1] << 8), size - pos - 3);
        const std::size_t repeats = 1 + data[pos + 2] % 128;
        pos += 3;
        for (std::size_t r = 0; r < repeats && total + len <= kMaxTotal; ++r, total += len)
            s.bytes.insert(s.bytes.end(), data + pos, data + pos + len);
        pos += len;
        files.push_back(std::move(s));
    }
    return files;
}

bool writeSource(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok =
        bytes.empty() || ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
}

class Collect final : public cab::ByteSink {
  public:
    explicit Collect(std::vector<std::uint8_t>& out) : out_(out) {}
    cab::Error write(std::span<const std::uint8_t> bytes) override {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
        return cab::Error::None;
    }

  private:
    std::vector<std::uint8_t>& out_;
};

std::string readBack(const std::string& path, const std::vector<Source>& files) {
    cab::Error e = cab::Error::None;
    std::unique_ptr<cab::Cabinet> cabinet = cab::Cabinet::open(path, e);
    if (!cabinet) return std::string("the cabinet written does not open: ") + cab::errorName(e) + "\n";
    if (cabinet->files().size() != files.size()) return "the cabinet holds another number of files\n";
    std::vector<cab::FolderParts> parts(cabinet->folders().size());
    std::vector<std::unique_ptr<cab::FolderStream>> streams;
    for (std::size_t f = 0; f < parts.size(); ++f) {
        parts[f].segments.push_back({cabinet.get(), f});
        streams.push_back(std::make_unique<cab::FolderStream>(parts[f], nullptr));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const cab::FileRecord& r = cabinet->files()[i];
        std::string stored = files[i].name;
        std::replace(stored.begin(), stored.end(), '/', '\\');
        if (r.name != stored) return "file " + std::to_string(i) + " is stored under another name\n";
        if ((r.attribs & cab::kAttribNameIsUtf8) && !cab::isValidUtf8(r.name))
            return "a name flagged UTF-8 is not UTF-8\n";
        if (r.cbFile != files[i].bytes.size()) return "file " + std::to_string(i) + " has another size\n";
        if (r.iFolder >= streams.size()) return "file " + std::to_string(i) + " is in no folder\n";
        std::vector<std::uint8_t> got;
        Collect sink(got);
        e = streams[r.iFolder]->read(r.uoffFolderStart, r.cbFile, sink);
        if (e != cab::Error::None)
            return "file " + std::to_string(i) + " does not read back: " + cab::errorName(e) + "\n";
        if (got != files[i].bytes) return "file " + std::to_string(i) + " reads back as other bytes\n";
    }
    return {};
}

}  // namespace

std::string writeAndReadBack(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    const Workspace& w = workspace();
    w.clear();
    cab::WriterLimits limits;
    // Small folders make the writer start new ones, and the reader find files in each.
    if (data[0] & 0x0F) limits.blocksPerFolder = data[0] & 0x0F;
    const unsigned threads = 1 + ((data[0] >> 4) & 3);
    const std::vector<Source> files = parseTree(data + 1, size - 1);
    const std::string target = w.root + "/OUT.CAB";

    std::string broken;
    bool closed = false;
    bool refusedStorable = false;
    {
        cab::Writer writer(limits, threads);
        if (writer.create(target) != cab::Error::None)
            return "create failed: " + whatFailed(writer.lastFailure()) + "\n";
        bool ok = true;
        std::set<std::string> added;  // a second file under a name already stored is refused
        for (std::size_t i = 0; ok && i < files.size(); ++i) {
            const std::string source = w.root + "/src" + std::to_string(i);
            if (!writeSource(source, files[i].bytes)) return "no room for the sources\n";
            const bool tooLarge = files[i].bytes.size() > limits.folderCapacity();
            ok = writer.addFile(source, files[i].name) == cab::Error::None;
            const bool fresh = added.insert(files[i].name).second;
            if (!ok && storable(files[i].name) && fresh && !tooLarge) refusedStorable = true;
            if (!ok && writer.isOpen()) broken += "a failed AddFile left the cabinet open\n";
        }
        if (ok) {
            closed = writer.close() == cab::Error::None;
            if (!closed) broken += "close failed: " + whatFailed(writer.lastFailure()) + "\n";
        }
        if (refusedStorable)
            broken += "a storable file was refused: " + whatFailed(writer.lastFailure()) + "\n";
    }
    for (const std::string& n : w.names()) {
        if (n.rfind("src", 0) == 0) continue;
        if (n == "OUT.CAB" && closed) continue;
        broken += "left behind: " + n + "\n";
    }
    // A cabinet of no files is outside the object's protocol (CreateCab, AddFile at least once,
    // CloseCab) and needs not read back.
    if (closed && !files.empty()) broken += readBack(target, files);
    return broken;
}

}  // namespace brixamo::fuzz

#ifdef BRIXAMO_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string broken = brixamo::fuzz::writeAndReadBack(data, size);
    if (!broken.empty()) {
        std::fputs(broken.c_str(), stderr);
        std::abort();
    }
    return 0;
}
#endif
