#pragma once

class QLabel;
class QString;

namespace brimora::ui::accessibility {

// Screen readers get a name of their own for the controls that show a value: the host list ("Hostname")
// and the labels showing the address and the last result. Qt would otherwise name them by what they show,
// or an empty one by its caption. Call before the windows' controls are created; calling again does nothing.
void installControlFaces();

// Shows the text in a label named apart from it and tells screen readers that its text changed; Qt tells
// them only for a label named by its text.
void showText(QLabel *label, const QString &text);

} // namespace brimora::ui::accessibility
