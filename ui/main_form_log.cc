// The log box: the activity log's text, caught up at most every kLogPauseMs by appending the new
// lines and cutting the top as the log cut it. A minute cycle logs thousands of lines; putting the
// whole text back for each of them held the window for seconds.
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <limits>

#include "ui/main_form.h"

namespace grd {
namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters the box holds for the first `end` bytes of the log's text `text`: UTF-8 decoded, a CR
// LF one line break (also when the LF lies beyond `end`).
int BoxLength(const std::string& text, size_t end) {
  int length = static_cast<int>(QString::fromUtf8(text.data(), static_cast<qsizetype>(end)).size());
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') --length;
  }
  return length;
}

}  // namespace

void MainForm::LogChanged() {
  if (logTimer_.isActive()) return;
  const qint64 since = lastLogRefresh_.isValid() ? lastLogRefresh_.elapsed() : kLogPauseMs;
  if (since >= kLogPauseMs) {
    RefreshLog();
  } else {
    logTimer_.start(static_cast<int>(kLogPauseMs - since));
  }
}

void MainForm::RefreshLog() {
  logTimer_.stop();
  logLink_->told = false;  // a line logged from here on tells the window again
  lastLogRefresh_.start();
  ++logRefreshes_;
  ActivityLog::Tail tail = hub_.log().LinesSince(logLines_);
  if (tail.complete && tail.text.empty()) return;

  QScrollBar* bar = text1_->verticalScrollBar();
  const bool atEnd = bar->value() == bar->maximum();
  int firstShown = bar->value();
  if (tail.complete && tail.size > logShown_.size() + tail.text.size()) {
    tail = hub_.log().LinesSince(std::numeric_limits<size_t>::max());  // the whole text
  }
  logLines_ = tail.lines;
  if (!tail.complete) {
    SetLogText(tail.text);
  } else {
    // The log's text is the end of what the box shows followed by the new lines.
    std::string shown = logShown_ + tail.text;
    const size_t cut = shown.size() - tail.size;
    if (IsContinuation(shown[cut])) {
      SetLogText(shown.substr(cut));  // the cut split a character: the box cannot split it alike
    } else {
      QTextDocument* document = text1_->document();
      QTextCursor cursor(document);
      cursor.beginEditBlock();
      cursor.movePosition(QTextCursor::End);
      cursor.insertText(QString::fromStdString(tail.text));
      if (cut > 0) {
        const int blocks = document->blockCount();
        cursor.setPosition(0);
        cursor.setPosition(BoxLength(shown, cut), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        firstShown -= blocks - document->blockCount();
      }
      cursor.endEditBlock();
      shown.erase(0, cut);
      logShown_ = std::move(shown);
    }
  }
  if (atEnd) {
    text1_->moveCursor(QTextCursor::End);
    bar->setValue(bar->maximum());
  } else {
    bar->setValue(std::max(0, firstShown));  // the lines the operator reads stay in view
  }
}

void MainForm::SetLogText(const std::string& text) {
  text1_->setPlainText(QString::fromStdString(text));
  logShown_ = text;
  ++logFullSets_;
}

}  // namespace grd
