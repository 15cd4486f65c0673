@echo off
rem Removes the tasks that install-task.cmd made for NAME, the watcher first
rem (it is ended, then deleted); the archive and the logs stay. Run it as an
rem administrator:
rem
rem   uninstall-task.cmd NAME [--dry-run]
setlocal EnableExtensions
set "name=%~1"
set "run="
if /i "%~2" == "--dry-run" set "run=1"
if not defined name (
  echo Usage: uninstall-task.cmd NAME [--dry-run] 1>&2
  exit /b 2
)
set "removed="
call :remove "Quorlith %name% watch"
call :remove "Quorlith %name%"
call :remove "Quorlith %name% retention"
if not defined removed goto none
echo The tasks of %name% are removed; its archive and logs are kept.
exit /b 0
:none
echo uninstall-task.cmd: no task "Quorlith %name%" is installed; schtasks /query lists the tasks 1>&2
exit /b 1

rem Ends the task %1 (the watcher runs until ended) and deletes it, if it is
rem there; with --dry-run, prints the commands for it.
:remove
if defined run goto remove_dry_run
schtasks /query /tn %1 > nul 2>&1 || exit /b 0
schtasks /end /tn %1 > nul 2>&1
schtasks /delete /f /tn %1 || exit /b 0
set "removed=1"
exit /b 0
:remove_dry_run
echo schtasks /end /tn %1
echo schtasks /delete /f /tn %1
set "removed=1"
exit /b 0
