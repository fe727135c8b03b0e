#pragma once
// Runs the built program as a desktop-less session would: no display of any kind in its
// environment, so it takes the headless front-end by itself.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "support/Support.h"

namespace brixamo::test {

// This process's environment without any display (with display as DISPLAY, if not empty).
QProcessEnvironment HeadlessEnvironment(const QString& display = {});

// display: a DISPLAY to hand the child (one that cannot be opened, say), or empty for none.
ProcessResult RunHeadless(const QStringList& args, const QString& workingDir = {},
                          const QString& display = {});

}  // namespace brixamo::test
