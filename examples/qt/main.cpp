// SPDX-License-Identifier: MIT
// A minimal Qt host: a window with the player and a frequency graph; it plays the file given
// on the command line, feeds the graph ten times a second and quits when the playback has
// ended. Exit code 0 when it played without an error, 1 when the control reported one.
//
//   quillon-qt-host FILE [DEVICE]

#include <quillon/quillon.hpp>

#include <QApplication>
#include <QHBoxLayout>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s FILE [DEVICE]\n", argv[0]);
    return 2;
  }
  const QString file = QString::fromLocal8Bit(argv[1]);
  const int32_t device = argc == 3 ? std::atoi(argv[2]) : -1;

  QWidget window;
  auto* player = new quillon::widgets::QuillonPlayer(&window);
  auto* graph = new quillon::widgets::QuillonAudioGraph(&window);
  graph->setMinimumSize(320, 120);
  graph->setGraphStyle(quillon::FREQUENCY_STYLE);
  auto* layout = new QHBoxLayout(&window);
  layout->addWidget(player);
  layout->addWidget(graph, 1);

  int exitCode = 0;
  // Events arrive as signals on this thread, in the middle of the call or message that
  // raised them; quitting is queued so the control finishes that work first.
  QObject::connect(player, &quillon::widgets::QuillonPlayer::DonePlay, &app,
                   [&] { QTimer::singleShot(0, &app, [&] { app.exit(exitCode); }); });
  QObject::connect(player, &quillon::widgets::QuillonPlayer::Err, &app,
                   [&](const QString& where, int number, const QString& text) {
                     std::fprintf(stderr, "error %d in \"%s\": %s\n", number,
                                  where.toUtf8().constData(), text.toUtf8().constData());
                     exitCode = 1;
                   });

  // The host copies the samples being heard from the player to the graph; the controls do
  // not know each other.
  QTimer feed;
  QObject::connect(&feed, &QTimer::timeout, graph, [&] {
    try {
      graph->SetAudioData(player->control().AudioDataHeard());
      graph->Display();
    } catch (const quillon::Error& e) {
      std::fprintf(stderr, "graph: error %d: %s\n", e.number(), e.description().c_str());
    }
  });

  window.show();
  // Start once the event loop runs, so the window is up and its messages are drained.
  QTimer::singleShot(0, &app, [&] {
    quillon::cPlayer& control = player->control();
    control.Init();
    graph->Init();
    const int32_t started = control.PlayStart(file.toStdString(), device);
    if (started != 0) {
      std::fprintf(stderr, "cannot play %s (%d)\n", argv[1], started);
      app.exit(1);
      return;
    }
    feed.start(100);
  });
  const int rc = app.exec();
  player->control().DeInit();
  return rc;
}
