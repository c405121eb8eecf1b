// The record of a batch in its output folder: summary.json, written whole
// (under a temporary name, renamed into place) each time a photo finishes,
// so that a batch cut short or a full disk leaves an accurate account of
// what was written and what failed and why. Shared by vimora-enhance --batch
// and the Python package's batch.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "batch_photos.h"

namespace enhance {

// The files a batch writes for one photo, relative to the output folder.
std::vector<std::string> PhotoOutputs(const std::string& name);

class BatchRecord {
public:
    // Refuses (OutputError naming the file) an output folder holding a file
    // the batch would write that no earlier batch wrote there: index.html,
    // summary.json or a photo's outputs of the user's own are never replaced.
    // Then records every photo as pending and sets aside a reserve of disk
    // space, given up only for the summary when the disk is full.
    BatchRecord(const std::string& outDir, const std::string& tool, const BatchListing& listing);
    ~BatchRecord();
    BatchRecord(const BatchRecord&) = delete;
    BatchRecord& operator=(const BatchRecord&) = delete;

    // A photo's outcome (exit code 0 enhanced, 2 refused, other failed);
    // reason empty: taken from its report or its log. Writes summary.json;
    // returns false when it could not (the message in error()).
    bool Finished(const std::string& name, int exitCode, double wallMs, const std::string& reason = "");
    // The last write: complete, with the contact sheet's outcome.
    bool Close(const std::string& sheetError);

    // "4 photos: 2 enhanced, 1 refused, 1 failed; most often (1 of 2): faces
    // too small: ... - a tuning with a smaller minFaceSize (--data DIR)".
    std::string SummaryLine() const;
    const nlohmann::json& Summary() const { return mSummary; }
    const std::string& error() const { return mError; }
    int failed() const;

private:
    bool Write();
    std::string mOut, mReserve, mError;
    nlohmann::json mSummary;
};

// The option or change that turns a reason into an enhanced photo, empty
// when none is known.
std::string HintFor(const std::string& reason);

}  // namespace enhance
