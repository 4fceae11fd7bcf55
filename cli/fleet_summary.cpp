/*
 * Prints what a fleet run would do and what it did. PrintPlan gives each device's planned update
 * or skip and then the fleet's total, as JSON lines with --json. PrintSummary tabulates each
 * device's end, counts completions, and reports unwritten history and any halt on standard error.
 * Both use FleetSeconds for durations. Both index plan.devices alongside plan.skipped,
 * plan.seconds or results, so each of those needs an entry for every device.
 */
#include "cli/fleet_summary.h"

#include <cmath>
#include <cstdio>

#include "cli/fleet_table.h"

std::string FleetSeconds(double seconds) {
  char text[64];
  // Under a minute it gives tenths of a second; otherwise rounded minutes and seconds plus the
  // exact value, so 125.4 gives "2 min 05 s (125.4 s)".
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else {
    const long whole = std::lround(seconds);
    std::snprintf(text, sizeof text, "%ld min %02ld s (%.1f s)", whole / 60, whole % 60, seconds);
  }
  return text;
}

void PrintPlan(const CliOptions& o, const FleetPlan& plan) {
  for (size_t i = 0; i < plan.devices.size(); ++i) {
    const FleetDevice& d = plan.devices[i];
    const FleetImage& image = plan.images.at(d.image);
    const bool skip = plan.skipped[i].end == UpdateEnd::Skipped;
    if (o.json) {
      Json line = Json::Object();
      line.Set("format", Json::Number(int64_t{UpdateRecord::kFormat}));
      line.Set("address", Json::String(d.address));
      // The port string becomes a JSON number; std::stoi throws when it does not begin with a
      // number.
      line.Set("port", Json::Number(int64_t{std::stoi(d.port)}));
      line.Set("image", Json::String(d.image));
      line.Set("size", Json::Number(image.size));
      line.Set("sha256", Json::String(image.sha256));
      line.Set("skip", Json::Bool(skip));
      line.Set("seconds", Json::Number(plan.seconds[i], 1));
      std::printf("%s\n", line.Write().c_str());
    } else if (!o.quiet && skip) {
      std::printf("would skip %s:%s %s: %s\n", d.address.c_str(), d.port.c_str(), d.image.c_str(),
                  plan.skipped[i].cause.c_str());
    } else if (!o.quiet) {
      std::printf("would update %s:%s %s: %lld bytes, about %s\n", d.address.c_str(),
                  d.port.c_str(), d.image.c_str(), static_cast<long long>(image.size),
                  FleetSeconds(plan.seconds[i]).c_str());
    }
  }
  if (o.json) {
    Json line = Json::Object();
    line.Set("format", Json::Number(int64_t{UpdateRecord::kFormat}));
    line.Set("devices", Json::Number(static_cast<int64_t>(plan.toUpdate)));
    line.Set("jobs", Json::Number(int64_t{o.jobs}));
    line.Set("seconds", Json::Number(plan.fleetSeconds, 1));
    std::printf("%s\n", line.Write().c_str());
  } else if (!o.quiet) {
    // The canary phrase's temporary string lives until printf returns, so its c_str stays valid
    // for the call.
    std::printf("the fleet: %zu device%s to update, %d at once%s: about %s\n", plan.toUpdate,
                plan.toUpdate == 1 ? "" : "s", o.jobs,
                o.canary > 0 ? (", the first " + std::to_string(o.canary) + " first").c_str() : "",
                FleetSeconds(plan.fleetSeconds).c_str());
  }
}

void PrintSummary(const CliOptions& o, const FleetPlan& plan,
                  const std::vector<FleetResult>& results, const std::string& halted, double took) {
  size_t done = 0, skips = 0, notAttempted = 0;
  for (const FleetResult& r : results) {
    // Skipped devices are counted as completed here too, because the launcher marks them
    // completed; the completion line subtracts them again.
    done += r.completed ? 1 : 0;
    skips += r.record.end == UpdateEnd::Skipped ? 1 : 0;
    notAttempted += r.record.end == UpdateEnd::NotAttempted ? 1 : 0;
  }
  if (!o.json && !o.quiet) {
    std::vector<SummaryRow> rows;
    for (size_t i = 0; i < plan.devices.size(); ++i) {
      const FleetDevice& d = plan.devices[i];
      rows.push_back({d.address + ":" + d.port, d.image, EndName(results[i].record.end),
                      results[i].seconds, results[i].record.cause});
    }
    std::printf("\n%s", SummaryTable(rows).c_str());
    // For example, with 10 devices and 7 completed, 2 of them skipped, this prints "5 of 10
    // devices completed, 2 skipped (done before)".
    std::printf("%zu of %zu devices completed%s\n", done - skips, plan.devices.size(),
                skips > 0 ? (", " + std::to_string(skips) + " skipped (done before)").c_str() : "");
    // This counts records ending NotAttempted, which include devices whose process could not be
    // started.
    if (!halted.empty())
      std::printf("%s; %zu devices not attempted\n", halted.c_str(), notAttempted);
    std::printf("planned %s, took %s\n", FleetSeconds(plan.fleetSeconds).c_str(),
                FleetSeconds(took).c_str());
  }
  std::fflush(stdout);
  // Records the history could not take are said even with --quiet: the
  // fleet is the only one to see them (its devices' own lines are not
  // shown).
  size_t unwritten = 0;
  std::string cause;
  for (const FleetResult& r : results) {
    const Json* history = r.json.Find("history");
    if (history == nullptr || !history->isString()) continue;
    // Only the first such record's text is kept as the cause; the count covers every record whose
    // history field is a string.
    if (unwritten++ == 0) cause = history->text();
  }
  if (unwritten > 0) {
    std::fprintf(stderr, "kdxupdt-cli: history not written for %zu of %zu devices: %s\n", unwritten,
                 results.size(), cause.c_str());
  }
  // A halt is reported instead of the general failure line. Because done includes skipped devices,
  // a fleet of skips alone prints nothing here.
  if (!halted.empty()) {
    std::fprintf(stderr, "kdxupdt-cli: %s: %s\n", o.fleetFile.c_str(), halted.c_str());
  } else if (done < results.size()) {
    std::fprintf(stderr, "kdxupdt-cli: %s: some devices failed\n", o.fleetFile.c_str());
  }
}
