// The echo line: the prefix whole, then the text shortened into what is left of the label's width.
#include <QLabel>

#include "cabinet/CabState.h"
#include "cabinet/modApiCabinet.h"
#include "platform/LocalBytes.h"
#include "platform/modApi.h"
#include "util/modApiUtils.h"

namespace brixamo {

using namespace cabstate;

void CabEcho(const QString& rawText, const QString& rawPrefix) {
    // Names are shown, never passed on raw: a byte that is not text or a control character in a
    // name must not garble the line or the terminal behind a headless run.
    const QString text = DisplayText(rawText);
    const QString prefix = DisplayText(rawPrefix);
    QString line = prefix;
    const QByteArray ansiPrefix = LocalBytes(prefix);
    SIZE extent{};
    // Without a measure of the prefix there is no budget for the text, so it is left out.
    if (GetTextExtentPoint32A(CabLabelDC, ansiPrefix.constData(),
                              static_cast<std::int32_t>(ansiPrefix.size()), &extent)) {
        // A prefix wider than the label leaves a negative budget, passed on as it is.
        line += CompactPath(CabLabelDC, text, CabLabelWidth - extent.cx);
    }
    if (line.isEmpty()) line = QStringLiteral("???");
    const QString whole = prefix + text;
    SetLabelCaption(CabLabel, line, whole.isEmpty() ? line : whole);
    // The only place where, during an operation, the window repaints and sees a click on Cancel.
    DoEvents();
}

}  // namespace brixamo
