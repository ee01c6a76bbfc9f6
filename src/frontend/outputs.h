// The files a run writes, looked at before anything is written: none of them may be a file the
// run reads, and none may block the run when it is opened. The tape output is opened only when
// the program first drives the line, so that a run that never writes a tape leaves an existing
// file as it was; the tape log is opened at once and remembers how its writing failed; the tape
// report is checked at once and written when the run ends.
#pragma once

#include "frontend/options.h"
#include "platform/deck/deck.h"
#include "platform/deck/source/capture_file.h"
#include "platform/deck/log/text_log.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace frontend {

// The file a tape option names, as the tape deck reads it: "FILE#N", "FILE#left", "FILE#right"
// (a channel) and "FILE#RATE" name FILE, unless the whole name is an existing file; any other
// '#' is part of the name ("Side #1.wav").
std::string tapeFileOf(const std::string& option);

// Refuses (false, with a one-line error) a run that would write a file it reads (the tape input,
// the key script, standard input holding the key script, ...), by any name or link of it, or
// that names one file for two outputs.
bool checkOutputsAgainstInputs(const Options& options, std::string& error);

// The files the run reads (device and inode of each that exists), for the DOS layer to keep
// from the program's own writes.
std::vector<std::pair<dev_t, ino_t>> filesTheRunReads(const Options& options);

// Checks the output option (a file that can be written, of a kind and rate that can be
// recorded, and no FIFO, which could block the run when it is opened) and returns the sink: a
// live device at once, a file deferred to its first level change. Null with a one-line error
// when the option cannot work.
std::unique_ptr<pc::TapeSink> openTapeOutputWhenUsed(const std::string& output, std::string& error);

// Checks the capture's file (as the tape output's) and makes the capture, which creates it at the
// first sample; the reason a write failed (a full disk) is kept in `failure`, for the caller to
// report when the capture is closed. Null with a one-line error when it cannot work.
std::unique_ptr<pc::CaptureFile> openCaptureWhenUsed(const std::string& path,
                                                     std::shared_ptr<const std::string>& failure,
                                                     std::string& error);

// Opens the tape log's file at `path` (created or replaced now) for the log's lines. A FIFO that
// no program reads is refused, since opening it would wait for one; a program that reads one and
// then takes nothing for a few seconds fails the log rather than stalling the tape. The first
// write that fails (a full disk, the reader gone) is kept in `failure`, which the caller reports
// when the log is closed, and the log writes nothing after it. Null with a one-line error when the
// file cannot be opened.
pc::FilePtr openTapeLogFile(const std::string& path, std::shared_ptr<const std::string>& failure,
                            std::string& error);

// Checks that the tape report can be written at `path` when the run ends: a regular file (or a
// new one) in a directory that takes a new file, or a character device such as /dev/null. A
// FIFO, a socket or a directory is refused. False with a one-line error.
bool checkTapeReport(const std::string& path, std::string& error);

} // namespace frontend
