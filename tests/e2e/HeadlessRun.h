// SPDX-License-Identifier: MIT
#pragma once
// Runs the built program as a desktop-less session would: no display of any kind in its
// environment, so it takes the headless front-end by itself.

#include <QString>
#include <QStringList>

#include "support/Support.h"

namespace brixamo::test {

// display: a DISPLAY to hand the child (one that cannot be opened, say), or empty for none.
// environment: further changes, "NAME=value" to set one, "NAME" alone to remove it.
ProcessResult RunHeadless(const QStringList& args, const QString& workingDir = {},
                          const QString& display = {}, const QStringList& environment = {});

// Any program the same way, looked for in binFirst (also put first on PATH) before PATH: an installed
// tree's program, or a command that calls it by name. environment as for RunHeadless.
ProcessResult RunProgramHeadless(const QString& program, const QStringList& args, const QString& binFirst,
                                 const QStringList& environment = {});

}  // namespace brixamo::test
