// SPDX-License-Identifier: MIT
// QuillonDemo: the demo window of the Quillon controls.
//   QuillonDemo [--device N|NAME] [FILE]
// FILE pre-fills the audio file box; --device preselects an output device by its line number
// or its device name (for example "Null output" on a machine without sound).

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

#include "demo/frmMain.hpp"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("QuillonDemo"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Demo window of the Quillon player and graph controls."));
  parser.addHelpOption();
  const QCommandLineOption device(QStringLiteral("device"),
                                  QStringLiteral("Output device to select: its line number or its name."),
                                  QStringLiteral("N|NAME"));
  parser.addOption(device);
  parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("Audio file to put in the file box."), QStringLiteral("[FILE]"));
  parser.process(app);
  if (parser.positionalArguments().size() > 1) {
    std::fputs("QuillonDemo: at most one file\n", stderr);
    return 2;
  }

  quillon::demo::frmMain window;
  if (!parser.positionalArguments().isEmpty()) window.SetAudioFile(parser.positionalArguments().first());
  if (parser.isSet(device) && !window.SelectDevice(parser.value(device))) {
    std::fprintf(stderr, "QuillonDemo: no output device %s\n", qPrintable(parser.value(device)));
    return 2;
  }
  window.show();
  return app.exec();
}
