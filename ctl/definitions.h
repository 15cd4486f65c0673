// What the schedulers are given for an instance: Task Scheduler's tasks and
// systemd's drop-ins. Plain functions of values, tested on the native
// build; the hosts write them and register them.
#ifndef QUORLITH_CTL_DEFINITIONS_H_
#define QUORLITH_CTL_DEFINITIONS_H_

#include <string>
#include <vector>

#include "ctl/record.h"

namespace quorlith::ctl {

// The instance's tasks.
enum class Task { kHourly, kWatch, kRetention };
std::vector<Task> TasksOf(const Instance& instance);
// "\Quorlith\NAME", "\Quorlith\NAME watch", "\Quorlith\NAME retention".
std::string TaskName(Task task, const std::string& name);
// The file in the record's folder that keeps the task's definition.
std::string TaskFile(Task task);
// The task's definition for Task Scheduler; `program` is quorlithctl.exe's
// full path, which the task runs with "run NAME", "watch NAME" or
// "prune NAME" and nothing else.
std::string TaskXml(Task task, const Instance& instance, const std::string& program);

// The units of an instance: "quorlith@NAME.timer", ...
std::string UnitName(const std::string& kind, const std::string& name);
// The units that add enables, by the instance's mode.
std::vector<std::string> EnabledUnits(const Instance& instance);
// A drop-in of the instance's: its path under `unit_dir` and its text.
struct DropIn {
  std::string path;
  std::string text;
};
// The drop-ins that name the archive to each service, where it lies outside
// `archives` (which the services may write already), and the file to a
// path unit.
std::vector<DropIn> DropInsOf(const Instance& instance, const std::string& archive,
                              const std::string& archives, const std::string& unit_dir);

}  // namespace quorlith::ctl

#endif  // QUORLITH_CTL_DEFINITIONS_H_
