#pragma once

class QLabel;
class QString;

namespace brimora::ui::accessibility {

// Screen readers get a name of their own for the controls that show a value: the host list ("Hostname")
// and the labels showing the addresses and the last result. Qt would otherwise name them by what they show,
// or an empty one by its caption. Call before the windows' controls are created; calling again does nothing.
void installControlFaces();

// Shows the text in a label named apart from it and tells screen readers that its text changed; Qt tells
// them only for a label named by its text.
void showText(QLabel *label, const QString &text);

// As above, for a label that shows a shortened form of a longer text: screen readers get the whole text as
// the label's value, and wholeText() gives it back to what copies from the label.
void showText(QLabel *label, const QString &shown, const QString &whole);

// The whole text last given to showText(): the label's own text, or the longer one it shows shortened.
QString wholeText(const QLabel *label);

} // namespace brimora::ui::accessibility
