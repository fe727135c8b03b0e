// SPDX-License-Identifier: MIT
#pragma once
// The tree `cmake --install` makes, installed into a temporary root (DESTDIR) with the prefix /usr, as
// a distribution's package would hold it; and readers for the key files it ships.

#include <gtest/gtest.h>

#include <QMap>
#include <QString>
#include <QStringList>

#include "support/Support.h"

namespace brixamo::test {

class InstalledTree {
  public:
    InstalledTree();  // installs the build tree the tests were built in
    bool installed() const { return installed_; }
    const QString& log() const { return log_; }
    // A path below the prefix: usr("bin/brixamo").
    QString usr(const QString& relative) const { return root_.path() + "/usr/" + relative; }
    // Runs an installed program headless (no display of any kind), finding programs in the tree's
    // bin/ first, as a session with the package installed would.
    // environment as for RunHeadless.
    ProcessResult runHeadless(const QString& program, const QStringList& args,
                              const QStringList& environment = {}) const;

    // Installs once for a suite of tests; a test fails at once when the install did.
    class Suite : public ::testing::Test {
      protected:
        static void SetUpTestSuite() { tree_ = new InstalledTree; }
        static void TearDownTestSuite() {
            delete tree_;
            tree_ = nullptr;
        }
        void SetUp() override { ASSERT_TRUE(tree_->installed()) << tree_->log().toStdString(); }
        static inline InstalledTree* tree_ = nullptr;
    };

  private:
    TempDir root_;
    bool installed_ = false;
    QString log_;
};

// A desktop-entry style key file: group name -> key -> value, comments and blank lines left out.
using KeyFile = QMap<QString, QMap<QString, QString>>;
KeyFile readKeyFile(const QString& path);

// A ";"-separated list value, the empty element after the last ";" left out.
QStringList listValue(const QString& value);

// Splits a command line as the launchers do: spaces separate, '...' is literal, "..." keeps
// spaces and takes \ before " ` $ and \; an unbalanced quote gives an empty list.
QStringList splitCommandLine(const QString& command);

}  // namespace brixamo::test
