/* An ALSA output device for the Wine test bench that plays by the clock, as a sound card
 * does. Once started it takes frames at the stream's rate by CLOCK_MONOTONIC; when its play
 * position overtakes what was written it reports an underrun (-EPIPE), and ALSA's usual
 * recovery prepares and starts it again. Every frame written goes to a raw file (the
 * stream's own samples, no header), and each opening logs to a text file, one line each:
 *
 *   open
 *   params <rate> <channels> <format> <period frames> <buffer frames>
 *   start <ms since the opening's first start>
 *   underrun <ms since the opening's first start> <frames played before it>
 *   close <ms since the opening's first start> <underruns> <frames played>
 *
 * Both files start afresh at each opening. Configuration:
 *
 *   pcm_type.kiro_clock { lib "<folder>/libasound_module_pcm_kiro_clock.so" }
 *   pcm.NAME { type kiro_clock  file "<raw file>"  log "<log file>" }
 */
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

typedef struct {
    snd_pcm_ioplug_t io;
    FILE *raw;
    FILE *log;
    int running;
    int64_t first_start_ns; /* -1 until the first start of this opening */
    int64_t start_ns;       /* when the running stream started */
    uint64_t written;       /* frames written since the last prepare */
    uint64_t played;        /* frames played by the runs that have ended */
    unsigned long underruns;
} clock_pcm;

static int64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static double ms_since_first_start(const clock_pcm *p, int64_t now) {
    return p->first_start_ns < 0 ? 0.0 : (double)(now - p->first_start_ns) / 1e6;
}

/* Frames the running stream has taken by the clock since it started. */
static uint64_t frames_due(const clock_pcm *p, int64_t now) {
    return (uint64_t)((now - p->start_ns) * (double)p->io.rate / 1e9);
}

static void log_line(clock_pcm *p, const char *format, ...) {
    if (!p->log) return;
    va_list args;
    va_start(args, format);
    vfprintf(p->log, format, args);
    va_end(args);
    fflush(p->log);
}

/* A periodic timer at the period's length makes the poll descriptor readable, so that a
 * blocking writer waits about one period for room. */
static void arm_timer(clock_pcm *p) {
    struct itimerspec spec;
    memset(&spec, 0, sizeof spec);
    if (p->io.rate > 0 && p->io.period_size > 0) {
        const int64_t ns = (int64_t)p->io.period_size * 1000000000 / p->io.rate;
        spec.it_interval.tv_sec = ns / 1000000000;
        spec.it_interval.tv_nsec = ns % 1000000000;
        spec.it_value = spec.it_interval;
    }
    timerfd_settime(p->io.poll_fd, 0, &spec, NULL);
}

static int clock_start(snd_pcm_ioplug_t *io) {
    clock_pcm *p = io->private_data;
    if (p->running) return 0;
    p->start_ns = now_ns();
    if (p->first_start_ns < 0) p->first_start_ns = p->start_ns;
    p->running = 1;
    log_line(p, "start %.1f\n", ms_since_first_start(p, p->start_ns));
    return 0;
}

static int clock_stop(snd_pcm_ioplug_t *io) {
    clock_pcm *p = io->private_data;
    if (p->running) {
        const uint64_t due = frames_due(p, now_ns());
        p->played += due < p->written ? due : p->written;
        p->running = 0;
    }
    return 0;
}

static snd_pcm_sframes_t clock_pointer(snd_pcm_ioplug_t *io) {
    clock_pcm *p = io->private_data;
    if (!p->running) return 0;
    const int64_t now = now_ns();
    const uint64_t due = frames_due(p, now);
    if (due > p->written) {
        ++p->underruns;
        log_line(p, "underrun %.1f %llu\n", ms_since_first_start(p, now),
                 (unsigned long long)(p->played + p->written));
        p->played += p->written;
        p->running = 0;
        return -EPIPE;
    }
    return (snd_pcm_sframes_t)(due % io->buffer_size);
}

static snd_pcm_sframes_t clock_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                        snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    clock_pcm *p = io->private_data;
    const size_t frame_bytes = (size_t)snd_pcm_format_physical_width(io->format) / 8 * io->channels;
    const char *frames = (const char *)areas[0].addr + (areas[0].first + areas[0].step * offset) / 8;
    if (p->raw) fwrite(frames, frame_bytes, size, p->raw);
    p->written += size;
    return (snd_pcm_sframes_t)size;
}

static int clock_prepare(snd_pcm_ioplug_t *io) {
    clock_pcm *p = io->private_data;
    clock_stop(io);
    p->written = 0;
    arm_timer(p);
    return 0;
}

static int clock_hw_params(snd_pcm_ioplug_t *io, snd_pcm_hw_params_t *params) {
    (void)params;
    clock_pcm *p = io->private_data;
    log_line(p, "params %u %u %s %lu %lu\n", io->rate, io->channels, snd_pcm_format_name(io->format),
             (unsigned long)io->period_size, (unsigned long)io->buffer_size);
    return 0;
}

static int clock_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds,
                              unsigned short *revents) {
    (void)io;
    uint64_t expirations;
    *revents = 0;
    if (nfds == 1 && (pfd[0].revents & POLLIN)) {
        if (read(pfd[0].fd, &expirations, sizeof expirations) < 0) { /* nothing to drain */ }
        *revents = POLLOUT;
    }
    return 0;
}

static int clock_close(snd_pcm_ioplug_t *io) {
    clock_pcm *p = io->private_data;
    clock_stop(io);
    log_line(p, "close %.1f %lu %llu\n", ms_since_first_start(p, now_ns()), p->underruns,
             (unsigned long long)p->played);
    if (p->raw) fclose(p->raw);
    if (p->log) fclose(p->log);
    close(io->poll_fd);
    free(p);
    return 0;
}

static const snd_pcm_ioplug_callback_t clock_callbacks = {
    .start = clock_start,
    .stop = clock_stop,
    .pointer = clock_pointer,
    .transfer = clock_transfer,
    .close = clock_close,
    .hw_params = clock_hw_params,
    .prepare = clock_prepare,
    .poll_revents = clock_poll_revents,
};

static int set_constraints(snd_pcm_ioplug_t *io) {
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned int formats[] = {SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S16_LE};
    int err;
    if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 3, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 4 << 20)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0)
        return err;
    return 0;
}

SND_PCM_PLUGIN_DEFINE_FUNC(kiro_clock) {
    (void)root;
    const char *raw_path = NULL, *log_path = NULL;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t *entry = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(entry, &id) < 0) continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
        if (!strcmp(id, "file") && snd_config_get_string(entry, &raw_path) >= 0) continue;
        if (!strcmp(id, "log") && snd_config_get_string(entry, &log_path) >= 0) continue;
        SNDERR("kiro_clock: unknown field %s", id);
        return -EINVAL;
    }
    if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;

    clock_pcm *p = calloc(1, sizeof *p);
    if (!p) return -ENOMEM;
    p->first_start_ns = -1;
    p->io.poll_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (p->io.poll_fd < 0) {
        free(p);
        return -errno;
    }
    p->raw = raw_path ? fopen(raw_path, "wb") : NULL;
    p->log = log_path ? fopen(log_path, "w") : NULL;
    log_line(p, "open\n");

    p->io.version = SND_PCM_IOPLUG_VERSION;
    p->io.name = "Kiro bench clocked output";
    p->io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC;
    p->io.poll_events = POLLIN;
    p->io.mmap_rw = 0;
    p->io.callback = &clock_callbacks;
    p->io.private_data = p;

    int err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
    if (err < 0) {
        clock_close(&p->io);
        return err;
    }
    if ((err = set_constraints(&p->io)) < 0) {
        snd_pcm_ioplug_delete(&p->io);
        return err;
    }
    *pcmp = p->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(kiro_clock);
