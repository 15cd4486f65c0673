@echo off
rem Installs the tasks for one file. Run it once, as an administrator:
rem
rem   install-task.cmd SOURCE_DIR FILE OUTPUT_DIR [NAME] [hourly] [--keep-days N] [--dry-run]
rem
rem   install-task.cmd "C:\INBOX\My charts\" QYMA98_RUMS.tif "D:\Chart archive\" chart --keep-days 365
rem
rem Quote a path that holds blanks. A directory without its final backslash
rem gets one (without it the snapshots would be named after the directory,
rem beside it). NAME (the file's name unless given) names the tasks:
rem
rem "Quorlith NAME watch" starts at boot and runs quorlith-watch.exe, through
rem quorlith-watch-task.cmd, for as long as the machine runs: it archives the
rem first version of each hour as it lands, and its lines go to
rem quorlith-watch.log. It runs as SYSTEM, is never stopped for running long,
rem and is started again if it fails.
rem
rem "Quorlith NAME" runs quorlith.exe every hour, through quorlith-task.cmd, as
rem the safety net: it archives whatever stands there at the tick, should the
rem watcher be stopped. Its reports go to quorlith.log, and a report with an
rem "Error:" line shows as a failed Last Run Result.
rem
rem "hourly" installs the hourly task alone. "--keep-days N" adds "Quorlith
rem NAME retention", which removes each day at 03:15 the snapshots whose hour
rem is more than N days old, through quorlith-retention-task.cmd (it succeeds
rem on days when nothing is old enough). "--dry-run" prints the commands
rem instead of running them. uninstall-task.cmd NAME removes the tasks again.
rem
rem /ru SYSTEM runs a task whether anyone is logged on or not, without a
rem console window; SYSTEM reaches the local disks, but not a user's mapped
rem drives, and network shares only as the computer's own account. To run the
rem hourly task as a named account instead (which reaches what that account
rem reaches, by UNC path), replace "/ru SYSTEM" below with
rem "/ru DOMAIN\user /rp *", which asks for the password once; for the watcher,
rem replace "-User SYSTEM" with "-User DOMAIN\user -Password (Read-Host)".
setlocal EnableExtensions DisableDelayedExpansion
set "source="
set "file="
set "archive="
set "name="
set "hourly="
set "keep="
set "run="
:parse
if "%~1" == "" goto parsed
if /i "%~1" == "hourly" (set "hourly=1" & shift & goto parse)
if /i "%~1" == "--dry-run" (set "run=echo" & shift & goto parse)
if /i "%~1" == "--keep-days" (set "keep=%~2" & shift & shift & goto parse)
if not defined source (set "source=%~1" & shift & goto parse)
if not defined file (set "file=%~1" & shift & goto parse)
if not defined archive (set "archive=%~1" & shift & goto parse)
if not defined name (set "name=%~1" & shift & goto parse)
echo install-task.cmd: one parameter too many: %1 1>&2
goto usage
:parsed
if not defined archive goto usage
if not defined name set "name=%file%"
rem No parenthesised blocks from here on: a path such as "C:\Program Files
rem (x86)\" would end one early.
if not "%source:~-1%" == "\" echo SOURCE_DIR gets its final backslash: %source%\
if not "%source:~-1%" == "\" set "source=%source%\"
if not "%archive:~-1%" == "\" echo OUTPUT_DIR gets its final backslash: %archive%\
if not "%archive:~-1%" == "\" set "archive=%archive%\"

rem Everything is checked before anything is installed.
if not exist "%source%" goto no_inbox
for %%A in ("%archive:~0,-1%") do set "parent=%%~dpA"
if not exist "%parent%" goto no_parent
rem A number of days reads back as itself: not "1x", "abc" or "010" (octal).
set "days=1"
if defined keep set "days=0"
if defined keep set /a "days=%keep%" > nul 2>&1
if defined keep if not "%days%" == "%keep%" set "days=0"
if %days% LSS 1 goto bad_days
for %%F in ("%file%") do set "extension=%%~xF"

rem Inside /tr a quote is written \", and backslashes right before a quote are
rem doubled: schtasks reads its parameters by the C runtime's rules, and the
rem directories' final backslash would otherwise eat the quote. The task's
rem own command line then carries each parameter in plain quotes, which the
rem program drops.
%run% schtasks /create /f /tn "Quorlith %name%" /sc hourly /mo 1 /ru SYSTEM /tr "\"%~dp0quorlith-task.cmd\" \"%source%\\" \"%file%\" \"%archive%\\""
if errorlevel 1 exit /b 1
if not defined keep goto watcher
%run% schtasks /create /f /tn "Quorlith %name% retention" /sc daily /st 03:15 /ru SYSTEM /tr "\"%~dp0quorlith-retention-task.cmd\" \"%archive%\\" %days% \"%extension%\""
if errorlevel 1 exit /b 1

:watcher
if defined hourly exit /b 0
rem schtasks cannot lift the task's time limit (three days by default) nor set
rem restarts on failure; PowerShell's task commands can. The task's restart
rem count is at most 255 (the task schema's limit), a minute apart; beyond
rem that, quorlith-watch-task.cmd starts the watcher again by itself. The
rem paths reach PowerShell through the environment, so that no quoting rule
rem of its command line applies to them.
set "QUORLITH_TASK_NAME=Quorlith %name% watch"
set "QUORLITH_TASK_PROGRAM=%~dp0quorlith-watch-task.cmd"
set "QUORLITH_TASK_ARGUMENT="%source%" "%file%" "%archive%""
if defined run echo QUORLITH_TASK_NAME=%QUORLITH_TASK_NAME%
if defined run echo QUORLITH_TASK_PROGRAM=%QUORLITH_TASK_PROGRAM%
if defined run echo QUORLITH_TASK_ARGUMENT=%QUORLITH_TASK_ARGUMENT%
%run% powershell -NoProfile -ExecutionPolicy Bypass -Command ^
  "$action = New-ScheduledTaskAction -Execute $env:QUORLITH_TASK_PROGRAM -Argument $env:QUORLITH_TASK_ARGUMENT;" ^
  "$settings = New-ScheduledTaskSettingsSet -ExecutionTimeLimit ([TimeSpan]::Zero) -RestartCount 255 -RestartInterval (New-TimeSpan -Minutes 1) -StartWhenAvailable -AllowStartIfOnBatteries -DontStopIfGoingOnBatteries -MultipleInstances IgnoreNew;" ^
  "Register-ScheduledTask -TaskName $env:QUORLITH_TASK_NAME -Action $action -Trigger (New-ScheduledTaskTrigger -AtStartup) -Settings $settings -User SYSTEM -RunLevel Highest -Force | Out-Null;" ^
  "Start-ScheduledTask -TaskName $env:QUORLITH_TASK_NAME"
exit /b %ERRORLEVEL%

:no_inbox
echo install-task.cmd: the inbox %source% does not exist: make it first, or correct the path 1>&2
exit /b 2
:no_parent
echo install-task.cmd: the archive's parent %parent% does not exist: make it first; a run creates the archive alone, one level 1>&2
exit /b 2
:bad_days
echo install-task.cmd: --keep-days takes a whole number of days from 1 on, not "%keep%" 1>&2
exit /b 2

:usage
echo Usage: install-task.cmd SOURCE_DIR FILE OUTPUT_DIR [NAME] [hourly] [--keep-days N] [--dry-run] 1>&2
echo Example: install-task.cmd "C:\INBOX\My charts\" QYMA98_RUMS.tif "D:\Chart archive\" chart 1>&2
exit /b 2
