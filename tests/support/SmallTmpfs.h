// SPDX-License-Identifier: MIT
#pragma once
// A small file system of its own for tests of a full disk: a tmpfs of a given size, mounted when
// the tests run as root where mounting is allowed. Unmounted again when it goes.

#include <QString>

#include "support/Support.h"

namespace brixamo::test {

class SmallTmpfs {
  public:
    explicit SmallTmpfs(std::size_t bytes);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const QString& why() const { return why_; }  // why not, when not mounted
    const QString& path() const { return dir_.path(); }
    QString file(const QString& relative) const { return dir_.file(relative); }

  private:
    TempDir dir_;
    bool mounted_ = false;
    QString why_;
};

}  // namespace brixamo::test
