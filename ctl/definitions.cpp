/*
 * Builds what each scheduler is given for one instance: for Task Scheduler, the list of tasks with
 * each task's name, definition file name and XML; for systemd, the unit names to enable and the
 * drop-in files. Every function only composes strings from the Instance and its arguments, and the
 * hosts write and register what comes back. TasksOf decides which tasks TaskName, TaskFile and
 * TaskXml are asked about. EnabledUnits and DropInsOf play that part for systemd.
 */
#include "ctl/definitions.h"

#include "ctl/rules.h"

namespace quorlith::ctl {

std::vector<Task> TasksOf(const Instance& instance) {
  // Every instance has the hourly task. A watch-mode instance adds its watcher, and any non-empty
  // retention adds the daily prune. For example, a kWatch instance with retention "--keep-within
  // 30d" gives {kHourly, kWatch, kRetention}, while a kPath instance with no retention gives
  // {kHourly} alone.
  std::vector<Task> tasks = {Task::kHourly};
  if (instance.mode == Mode::kWatch) tasks.push_back(Task::kWatch);
  if (!instance.retention.empty()) tasks.push_back(Task::kRetention);
  return tasks;
}

// The hourly case breaks out to the shared return after the switch, so it gets the bare name and
// every path through the function returns a value.
std::string TaskName(Task task, const std::string& name) {
  switch (task) {
    case Task::kWatch:
      return "\\Quorlith\\" + name + " watch";
    case Task::kRetention:
      return "\\Quorlith\\" + name + " retention";
    case Task::kHourly:
      break;
  }
  return "\\Quorlith\\" + name;
}

std::string TaskFile(Task task) {
  switch (task) {
    case Task::kWatch:
      return "watch-task.xml";
    case Task::kRetention:
      return "retention-task.xml";
    case Task::kHourly:
      break;
  }
  return "hourly-task.xml";
}

std::string TaskXml(Task task, const Instance& instance, const std::string& program) {
  std::string description;
  std::string trigger;
  std::string command;
  // A run that hangs ends after three days (the default); the watcher runs
  // for as long as the machine does, and is started again a minute after it
  // fails.
  std::string limits = "    <ExecutionTimeLimit>PT72H</ExecutionTimeLimit>\n";
  // source_dir ends in a delimiter, so plain concatenation gives the whole path: "C:\data\" with
  // "chart.xlsx" gives "C:\data\chart.xlsx".
  const std::string what = instance.source_dir + instance.file;
  switch (task) {
    case Task::kHourly:
      description = "Quorlith " + instance.name + ": archives " + what + " into " +
                    instance.output_dir + " every hour.";
      // A daily trigger from midnight of a past day that repeats every hour for one day, so runs
      // fall on each hour. StartWhenAvailable, set below, lets a run that was missed start late.
      trigger =
          "    <CalendarTrigger>\n"
          "      <StartBoundary>2000-01-01T00:00:00</StartBoundary>\n"
          "      <Repetition>\n"
          "        <Interval>PT1H</Interval>\n"
          "        <Duration>P1D</Duration>\n"
          "      </Repetition>\n"
          "      <ScheduleByDay>\n"
          "        <DaysInterval>1</DaysInterval>\n"
          "      </ScheduleByDay>\n"
          "    </CalendarTrigger>\n";
      command = "run";
      break;
    case Task::kWatch:
      description = "Quorlith " + instance.name + ": watches " + what +
                    " and archives each hour's first version into " + instance.output_dir + ".";
      trigger = "    <BootTrigger/>\n";
      limits =
          "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
          "    <RestartOnFailure>\n"
          "      <Interval>PT1M</Interval>\n"
          "      <Count>255</Count>\n"
          "    </RestartOnFailure>\n";
      command = "watch";
      break;
    case Task::kRetention:
      description = "Quorlith " + instance.name + ": removes the snapshots in " +
                    instance.output_dir + " that " + instance.retention +
                    " does not keep, daily.";
      // Once a day at 03:15, with no repetition, because pruning needs no hourly pass.
      trigger =
          "    <CalendarTrigger>\n"
          "      <StartBoundary>2000-01-01T03:15:00</StartBoundary>\n"
          "      <ScheduleByDay>\n"
          "        <DaysInterval>1</DaysInterval>\n"
          "      </ScheduleByDay>\n"
          "    </CalendarTrigger>\n";
      command = "prune";
      break;
  }
  // Appended for every kind of task, so each description ends by naming the command that removes
  // it.
  description +=
      " Written by quorlithctl add; quorlithctl remove " + instance.name + " removes it.";
  // The declared encoding is UTF-16 because the host writes this text as UTF-16 with its mark.
  // IgnoreNew drops a start while a run of the same task is still going, so a long pass is never
  // doubled, and the battery settings keep runs going on a laptop. Only the description and the
  // program path pass through EscapeXml.
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
         "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
         "  <RegistrationInfo>\n"
         "    <Description>" +
         EscapeXml(description) +
         "</Description>\n"
         "  </RegistrationInfo>\n"
         "  <Triggers>\n" +
         trigger +
         "  </Triggers>\n"
         "  <Principals>\n"
         "    <Principal id=\"Author\">\n"
         "      <UserId>S-1-5-18</UserId>\n"
         "      <RunLevel>HighestAvailable</RunLevel>\n"
         "    </Principal>\n"
         "  </Principals>\n"
         "  <Settings>\n"
         "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
         "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
         "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
         "    <StartWhenAvailable>true</StartWhenAvailable>\n" +
         limits +
         "  </Settings>\n"
         "  <Actions Context=\"Author\">\n"
         "    <Exec>\n"
         "      <Command>" +
         EscapeXml(program) +
         "</Command>\n"
         "      <Arguments>" +
         command + " " + instance.name +
         "</Arguments>\n"
         "    </Exec>\n"
         "  </Actions>\n"
         "</Task>\n";
}

std::string UnitName(const std::string& kind, const std::string& name) {
  const std::string::size_type dot = kind.find('.');
  return kind.substr(0, dot) + "@" + name + kind.substr(dot);
}

std::vector<std::string> EnabledUnits(const Instance& instance) {
  // The timer is enabled in every mode. kPath adds the path unit and kWatch adds the watcher
  // service, so kTimer and kUnknown enable the timer alone.
  std::vector<std::string> units = {UnitName("quorlith.timer", instance.name)};
  if (instance.mode == Mode::kPath) units.push_back(UnitName("quorlith.path", instance.name));
  if (instance.mode == Mode::kWatch)
    units.push_back(UnitName("quorlith-watch.service", instance.name));
  return units;
}

std::vector<DropIn> DropInsOf(const Instance& instance, const std::string& archive,
                              const std::string& archives, const std::string& unit_dir) {
  std::vector<DropIn> drop_ins;
  if (!IsInside(System::kSystemd, archive, archives)) {
    // The sandbox lets the services write under the default archives'
    // directory alone; an archive elsewhere is named to each. The "-" lets a
    // missing archive give the program's own error line instead of failing
    // the unit before it starts.
    std::string directory;
    // Collapses runs of '/' into one, and the loop below strips the trailing ones while keeping a
    // lone "/". For example, "/srv//arch///" becomes "/srv/arch/" here and then "/srv/arch".
    for (const char c : archive) {
      if (c != '/' || directory.empty() || directory.back() != '/') directory += c;
    }
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    for (const char* service : {"quorlith.service", "quorlith-watch.service",
                                "quorlith-prune.service"}) {
      drop_ins.push_back({unit_dir + UnitName(service, instance.name) + ".d/quorlithctl.conf",
                          "[Service]\nReadWritePaths=" + UnitWord("-" + directory) + "\n"});
    }
  }
  // The path unit watches the file itself. UnitLine doubles '%', and it yields an empty value for
  // a path that ends in a blank, a tab or '\'.
  if (instance.mode == Mode::kPath) {
    drop_ins.push_back({unit_dir + UnitName("quorlith.path", instance.name) + ".d/quorlithctl.conf",
                        "[Path]\nPathChanged=" + UnitLine(instance.source_dir + instance.file) +
                            "\n"});
  }
  return drop_ins;
}

}  // namespace quorlith::ctl
