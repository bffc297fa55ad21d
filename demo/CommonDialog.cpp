// SPDX-License-Identifier: MIT
#include "demo/CommonDialog.hpp"

#include <QFileDialog>

#include <quillon/platform/Error.hpp>

namespace quillon::demo {

QStringList CommonDialog::QtNameFilters(const QString& filter) {
  QStringList parts = filter.split(QLatin1Char('|'));
  // The list ends with one "|", which leaves an empty last part.
  if (!parts.isEmpty() && parts.last().isEmpty()) parts.removeLast();
  if (parts.size() % 2 != 0) throw Error(errc::InvalidCall);
  QStringList out;
  for (qsizetype i = 0; i < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    // Qt takes the patterns from the parentheses that end the entry.
    if (description.endsWith(QLatin1Char(')'))) {
      const qsizetype open = description.lastIndexOf(QLatin1Char('('));
      if (open >= 0) description = description.left(open).trimmed();
    }
    const QString patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
    out << description + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return out;
}

void CommonDialog::ShowOpen(QWidget* parent) {
  QFileDialog dialog(parent, DialogTitle);
  dialog.setObjectName(QStringLiteral("CommonDialog1"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Qt's own dialog: the same on every desktop, and reachable by tests.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (!Filter.isEmpty()) dialog.setNameFilters(QtNameFilters(Filter));
  if (!FileName.isEmpty()) dialog.selectFile(FileName);
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    FileName = dialog.selectedFiles().first();
    return;
  }
  if (CancelError) throw Error(kCancelError, "Cancel was selected.");
}

}  // namespace quillon::demo
