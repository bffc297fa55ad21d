// SPDX-License-Identifier: MIT
/* A playback PCM for tests that takes audio at once. After `frames` frames it fails as a
 * device that has been unplugged: every transfer, pointer query and prepare then answers
 * -ENODEV. After `xrun` frames it reports one under-run, or with `xrun_repeat 1` an under-run
 * at every look from then on, however often it is prepared again (a sound server's dead
 * connection). With `paced 1` it plays in real time instead of at once, reporting room as it
 * plays, while its descriptor always reports it ready (as a sound server's plugin may).
 * `open_delay` makes the open take that many milliseconds (a server that does not answer).
 * All are optional. It cannot pause.
 *
 *   pcm_type.qnfail { lib "/path/libqn_failpcm.so" open "_snd_pcm_qnfail_open" }
 *   pcm.name { type qnfail frames 4096 xrun 1000 }
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

typedef struct {
  snd_pcm_ioplug_t io;
  long limit;                  /* frames taken before the failure; < 0: never */
  long xrun_at;                /* frames taken before the under-run; < 0: never */
  int xrun_done;
  int xrun_repeat;             /* once under-run, always under-run */
  int paced;                   /* plays in real time */
  long total;                  /* frames taken so far */
  snd_pcm_uframes_t position;  /* hardware position since the last prepare */
  snd_pcm_uframes_t queued;    /* frames taken since the last prepare (paced) */
  struct timespec started;     /* when it started playing (paced) */
  int running;
  int failed;
} failing_pcm;

static int fp_start(snd_pcm_ioplug_t *io) {
  failing_pcm *f = io->private_data;
  clock_gettime(CLOCK_MONOTONIC, &f->started);
  f->running = 1;
  return 0;
}
static int fp_stop(snd_pcm_ioplug_t *io) {
  failing_pcm *f = io->private_data;
  f->running = 0;
  return 0;
}

static snd_pcm_sframes_t fp_pointer(snd_pcm_ioplug_t *io) {
  failing_pcm *f = io->private_data;
  if (f->failed) return -ENODEV;
  if (f->xrun_at >= 0 && (!f->xrun_done || f->xrun_repeat) && f->total >= f->xrun_at) {
    f->xrun_done = 1;
    return -EPIPE;
  }
  if (f->paced && f->running) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    double seconds = (double)(now.tv_sec - f->started.tv_sec) + (double)(now.tv_nsec - f->started.tv_nsec) / 1e9;
    snd_pcm_uframes_t played = (snd_pcm_uframes_t)(seconds * io->rate);
    /* Starved rather than under-run: it plays no further than it was given. */
    f->position = played < f->queued ? played : f->queued;
  }
  return (snd_pcm_sframes_t)f->position;
}

static snd_pcm_sframes_t fp_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                     snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  failing_pcm *f = io->private_data;
  (void)areas;
  (void)offset;
  if (f->failed) return -ENODEV;
  if (f->limit >= 0) {
    if (f->total >= f->limit) {
      f->failed = 1;
      return -ENODEV;
    }
    if ((long)size > f->limit - f->total) size = (snd_pcm_uframes_t)(f->limit - f->total);
  }
  if (f->xrun_at >= 0 && !f->xrun_done && f->total < f->xrun_at &&
      (long)size > f->xrun_at - f->total)
    size = (snd_pcm_uframes_t)(f->xrun_at - f->total);
  /* Never a whole buffer at once, so that the position always moves. */
  if (!f->paced && size >= io->buffer_size) size = io->buffer_size / 2;
  f->total += (long)size;
  if (f->paced)
    f->queued += size; /* played as the clock goes */
  else
    f->position += size;
  return (snd_pcm_sframes_t)size;
}

static int fp_prepare(snd_pcm_ioplug_t *io) {
  failing_pcm *f = io->private_data;
  if (f->failed) return -ENODEV;
  f->position = 0;
  f->queued = 0;
  f->running = 0;
  return 0;
}

static int fp_close(snd_pcm_ioplug_t *io) {
  failing_pcm *f = io->private_data;
  close(io->poll_fd);
  free(f);
  return 0;
}

static const snd_pcm_ioplug_callback_t fp_callbacks = {
    .start = fp_start,
    .stop = fp_stop,
    .pointer = fp_pointer,
    .transfer = fp_transfer,
    .close = fp_close,
    .prepare = fp_prepare,
};

SND_PCM_PLUGIN_DEFINE_FUNC(qnfail) {
  snd_config_iterator_t i, next;
  long limit = -1, xrun_at = -1, xrun_repeat = 0, paced = 0, open_delay = 0;
  (void)root;
  snd_config_for_each(i, next, conf) {
    snd_config_t *n = snd_config_iterator_entry(i);
    const char *id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0) continue;
    if (strcmp(id, "frames") == 0 && snd_config_get_integer(n, &limit) == 0) continue;
    if (strcmp(id, "xrun") == 0 && snd_config_get_integer(n, &xrun_at) == 0) continue;
    if (strcmp(id, "xrun_repeat") == 0 && snd_config_get_integer(n, &xrun_repeat) == 0) continue;
    if (strcmp(id, "paced") == 0 && snd_config_get_integer(n, &paced) == 0) continue;
    if (strcmp(id, "open_delay") == 0 && snd_config_get_integer(n, &open_delay) == 0) continue;
    SNDERR("Unknown field %s", id);
    return -EINVAL;
  }
  if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
  if (open_delay > 0) {
    struct timespec wait = {open_delay / 1000, (open_delay % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }

  failing_pcm *f = calloc(1, sizeof *f);
  if (!f) return -ENOMEM;
  f->limit = limit;
  f->xrun_at = xrun_at;
  f->xrun_repeat = xrun_repeat != 0;
  f->paced = paced != 0;
  f->io.version = SND_PCM_IOPLUG_VERSION;
  f->io.name = "Failing PCM";
  f->io.callback = &fp_callbacks;
  f->io.private_data = f;
  f->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
  /* Always writable: the PCM takes audio as fast as it comes. */
  f->io.poll_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  f->io.poll_events = POLLOUT;
  if (f->io.poll_fd < 0) {
    free(f);
    return -errno;
  }
  int err = snd_pcm_ioplug_create(&f->io, name, stream, mode);
  if (err < 0) {
    close(f->io.poll_fd);
    free(f);
    return err;
  }
  static const unsigned int accesses[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int formats[] = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE,
                                         SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S32_LE};
  if ((err = snd_pcm_ioplug_set_param_list(&f->io, SND_PCM_IOPLUG_HW_ACCESS, 1, accesses)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&f->io, SND_PCM_IOPLUG_HW_FORMAT, 4, formats)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_RATE, 1000, 768000)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
    snd_pcm_ioplug_delete(&f->io);
    return err;
  }
  *pcmp = f->io.pcm;
  return 0;
}
SND_PCM_PLUGIN_SYMBOL(qnfail);
