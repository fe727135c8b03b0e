// SPDX-License-Identifier: MIT
#include "support/SmallTmpfs.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace brixamo::test {

SmallTmpfs::SmallTmpfs(std::size_t bytes) {
    if (::geteuid() != 0) {
        why_ = "a small tmpfs needs root to mount";
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", dir_.path().toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.c_str()) != 0) {
        why_ = QStringLiteral("mounting a small tmpfs failed: %1")
                   .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    mounted_ = true;
}

SmallTmpfs::~SmallTmpfs() {
    if (mounted_) ::umount2(dir_.path().toLocal8Bit().constData(), MNT_DETACH);
}

}  // namespace brixamo::test
