// SPDX-License-Identifier: MIT
#pragma once
// The demo's file-open dialog service: a title, a filter list in the "description|pattern|"
// form (patterns separated by ";"), and an optional error on cancel, over Qt's file dialog.
// GUI thread.

#include <QString>
#include <QStringList>

class QWidget;

namespace quillon::demo {

class CommonDialog {
 public:
  // The error number a cancelled dialog raises when CancelError is set.
  static constexpr int32_t kCancelError = 32755;

  QString DialogTitle;
  QString Filter;
  bool CancelError = false;
  QString FileName;

  // Shows the open-file dialog over parent (modal). On a choice FileName holds the path. On
  // cancel: throws quillon::Error 32755 "Cancel was selected." when CancelError is set,
  // otherwise leaves FileName as it was. Throws Error 5 for a malformed filter list.
  void ShowOpen(QWidget* parent);

  // The filter list in Qt's form: one entry per description, its patterns space-separated in
  // the parentheses at its end. Throws Error 5 when the list is not pairs of texts.
  static QStringList QtNameFilters(const QString& filter);
};

}  // namespace quillon::demo
