/*
 * Turns a finished run and the settings it was started with into one JSON object, and maps an
 * outcome to a process exit code. Most values that were not obtained are written as null, so their
 * keys stay present. Float measurements pass through one helper that keeps them short and valid as
 * JSON. The exit code in the report is the one the caller put in the context; it is not derived
 * from the outcome here, so the caller has to set it before building the report.
 */
#include "report.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lut_tables.h"

namespace enhance {
namespace {

using nlohmann::json;

// Floats as their shortest decimal form (0.36, not 0.36000001430511475).
json Num(float v) {
    // JSON has no NaN or infinity, so both become null.
    if (!std::isfinite(v)) return nullptr;
    char buf[32];
    // Nine significant digits are enough to restore any float exactly, so this form is the
    // fallback when fewer digits fail.
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    for (int digits = 6; digits < 9; ++digits) {
        char shorter[32];
        std::snprintf(shorter, sizeof shorter, "%.*g", digits, static_cast<double>(v));
        // The first form that parses back to the same float wins. For 0.36f six digits already
        // give "0.36". Parsing that text as a double, instead of widening v, is what makes the
        // JSON print 0.36.
        if (std::strtof(shorter, nullptr) == v) return std::strtod(shorter, nullptr);
    }
    return std::strtod(buf, nullptr);
}

const char* OutcomeName(Outcome o) {
    switch (o) {
        case Outcome::Enhanced:
            return "enhanced";
        case Outcome::Refused:
            return "refused";
        // Any other value counts as failed, in agreement with ExitCodeOf.
        default:
            return "failed";
    }
}

}  // namespace

int ExitCodeOf(Outcome o) { return o == Outcome::Enhanced ? 0 : o == Outcome::Refused ? 2 : 1; }

json BuildReport(const RunResult& r, const ReportContext& ctx) {
    const TestInfos& t = r.infos;
    // An empty version stays an empty string here, while libraryVersion below turns it into null.
    json infos = {{"VMversion", r.version},
                  {"modelOutput0Offset", t.modelOutput0Offset},
                  {"modelOutput0Scale", Num(t.modelOutput0Scale)},
                  {"faceCheckRet", t.faceCheckRet},
                  {"maskCheckRet", t.maskCheckRet},
                  {"initRet", t.initRet},
                  {"processRet", t.processRet},
                  {"initCostTime", Num(t.initCostTime)},
                  {"procCostTime", Num(t.procCostTime)},
                  {"PreProcGpuCostTime", Num(t.PreProcGpuCostTime)},
                  {"NetCostTime", Num(t.NetCostTime)},
                  {"PostProcGpuCostTime", Num(t.PostProcGpuCostTime)}};
    json stages = json::array();
    // An array of objects keeps the order of stageMs and allows repeated names; a JSON object
    // would sort its keys and merge duplicates.
    for (const auto& [name, ms] : r.stageMs) stages.push_back({{"name", name}, {"ms", Num(ms)}});
    // Stays null without weights. With weights but no intervals, each region is still written and
    // only its "intervals" is null.
    json regions = nullptr;
    if (r.net.haveWeights) {
        regions = json::object();
        for (int k = 0; k < 3; ++k) {
            json region = {{"weights", json::array()}, {"intervals", nullptr}};
            for (float w : r.net.weights[static_cast<size_t>(k)]) region["weights"].push_back(Num(w));
            if (r.net.haveIntervals) {
                // Uses the same function as the merged tables, so the reported positions match
                // those the tables are built with.
                const std::array<float, 99> pos = VertexPositions(r.net.intervals[static_cast<size_t>(k)]);
                json rows = json::array();
                for (int c = 0; c < 3; ++c) {
                    json row = json::array();
                    // Channel c occupies the 33 values from 33 * c, so channel 1 covers indices 33
                    // to 65.
                    for (int j = 0; j < 33; ++j) row.push_back(Num(pos[static_cast<size_t>(33 * c + j)]));
                    rows.push_back(row);
                }
                json logits = json::array();
                for (float v : r.net.intervals[static_cast<size_t>(k)]) logits.push_back(Num(v));
                region["intervals"] = {{"positions", rows}, {"logits", logits}};
            }
            regions[kRegionNames[k]] = region;
        }
    }
    json strengths = nullptr;
    // The names are matched by index, so any count other than six leaves the whole entry null.
    // Index 2, for example, is reported as ratioBrightB.
    if (r.strengths.size() == 6) {
        static const char* kNames[6] = {"ratioBright", "ratioColor",      "ratioBrightB",
                                        "ratioColorB", "ratioBrightSkin", "ratioColorSkin"};
        strengths = json::object();
        for (int i = 0; i < 6; ++i) strengths[kNames[i]] = Num(r.strengths[static_cast<size_t>(i)]);
    }
    json scene = {{"lux", r.lux.lux},
                  {"asked", ctx.settings.lux == kLuxFromScene ? json(ctx.settings.scene) : json("lux")},
                  {"chosenBy", r.lux.from},
                  {"ev100", r.lux.ev100 ? Num(static_cast<float>(*r.lux.ev100)) : json(nullptr)},
                  {"strength", ctx.settings.strength},
                  {"dr", ctx.settings.dr},
                  {"dayNight", r.night ? json(*r.night ? "night" : "day") : json(nullptr)},
                  {"drWeight", r.drWeight ? Num(*r.drWeight) : json(nullptr)},
                  {"strengths", strengths}};
    json tuning = json::array();
    for (const TuningValueWarning& w : ctx.tuningWarnings)
        tuning.push_back({{"key", w.key}, {"text", w.text}, {"readAs", Num(w.readAs)}});
    // Under entryPoints, VimoraProcess is null unless init returned 0, while testInfos carries its
    // own processRet in either case.
    json report = {
        {"tool", ctx.tool},
        {"libraryVersion", r.version.empty() ? json(nullptr) : json(r.version)},
        {"photo", ctx.photo},
        {"width", ctx.width},
        {"height", ctx.height},
        {"format", ctx.settings.nv21 ? "NV21" : "NV12"},
        {"wStride", r.wStride},
        {"hStride", r.hStride},
        {"phoneAngle", ctx.settings.angle},
        {"vendor", ctx.vendor},
        {"faces", ctx.faces},
        {"masks", ctx.masksFrom},
        {"outcome", OutcomeName(r.outcome)},
        {"exitCode", ctx.exitCode},
        {"reason", r.reason.empty() ? json(nullptr) : json(r.reason)},
        {"entryPoints",
         {{"VimoraInit", r.initRet}, {"VimoraProcess", r.initRet == 0 ? json(r.processRet) : json(nullptr)}}},
        {"testInfos", infos},
        {"scene", scene},
        {"stages", stages},
        {"regions", regions},
        {"tuningWarnings", tuning},
        {"paddingUntouched", r.paddingUntouched},
        {"libraryErrors", r.errors}};
    // Unlike tuningWarnings, which is an empty array when there are none, this key is left out
    // entirely, so readers must test for it.
    if (!ctx.inputWarnings.empty()) report["inputWarnings"] = ctx.inputWarnings;
    return report;
}

}  // namespace enhance
