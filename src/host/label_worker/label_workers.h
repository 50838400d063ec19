// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "label/label_document.h"
#include "label_worker/render_limits.h"
#include "label_worker/worker_protocol.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <mutex>
#include <set>

// A label as a worker prepared it: the checked document and its preview PNG.
struct LabelRender {
    label::LabelDocument document;
    QByteArray preview;
};

// Runs every parse and drawing of a label in a worker process of its own (brivel-label-worker),
// one process per label, within RenderLimits: the worker limits its own memory and processor
// time, and the caller gives up on it when its wall time runs out. A worker that crashes, is
// killed, overruns or writes errors while it draws is a RenderFailure for that label; the next
// label gets a fresh worker. Each worker runs confined (confine.h) in a process group of its
// own, with only the locale and font settings of the environment, and ends with this object or
// the program. One worker is always started ahead of need, so that a label does
// not wait for the worker's start and the preparation of its renderer and fonts.
//
// Threads: the calls below block until the worker answers and may be made from several threads
// at once (each runs its own worker); never call them on the main thread. shutdown() may be
// called from any thread.
class LabelWorkers {
public:
    struct Settings {
        // The worker program; empty: beside the running program, else the one of the build.
        QString program;
        RenderLimits limits;
        // Whether the worker ahead of need starts with the object; else it starts with
        // startAhead() or the first label.
        bool startAtOnce = true;
    };

    LabelWorkers();
    explicit LabelWorkers(Settings settings);
    // Shuts down.
    ~LabelWorkers();
    LabelWorkers(const LabelWorkers&) = delete;
    LabelWorkers& operator=(const LabelWorkers&) = delete;

    // Where the worker program is found when the settings name none.
    static QString defaultProgram();

    // Each throws label::LabelError when the worker refuses the label and RenderFailure when
    // the worker did not answer within its limits.
    label::LabelDocument check(QByteArray pdf);
    LabelRender prepare(QByteArray pdf);
    // The calibration label of Brivel Print: 101.6 × 152.4 mm when `inches`, else 100 × 150 mm.
    LabelRender prepareCalibration(bool inches);
    QByteArray encode(const label::LabelDocument& document);

    // Starts the worker ahead of need when none runs.
    void startAhead();

    // Ends the workers that are drawing (their callers get RenderFailure at once) and the one
    // started ahead; every later call fails at once. Returns without waiting for the callers.
    void shutdown();

    // The process IDs of the workers that are drawing a label, and of the one started ahead
    // (0 when there is none).
    QList<qint64> drawingWorkers() const;
    qint64 spareWorker() const;
    // Whether the worker started ahead has prepared its renderer and waits for a label.
    bool spareReady();

private:
    struct Process;
    struct Spawner;

    worker_protocol::Reply _run(const worker_protocol::Request& request);
    std::unique_ptr<Process> _take();
    // Starts a worker from the spawner's thread.
    std::unique_ptr<Process> _start() const;
    std::unique_ptr<Process> _spawn() const;
    void _startSpare();

    Settings settings_;
    QByteArray program_;
    // Starts every worker, from one thread that lasts as long as this object: a worker ends
    // with the thread that started it.
    std::unique_ptr<Spawner> spawner_;
    mutable std::mutex mutex_;
    std::unique_ptr<Process> spare_;
    std::set<qint64> drawing_;
    bool stopped_ = false;
    // Readable from shutdown() on: wakes every caller that waits for its worker.
    int stopPipe_[2] = {-1, -1};
};
