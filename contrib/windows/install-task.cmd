@echo off
rem Installs two tasks for one file. Edit the folder and the three parameters
rem first; each directory ends with a backslash. Run it once, as an
rem administrator.
rem
rem "Quorlith chart watch" starts at boot and runs quorlith-watch.exe, through
rem quorlith-watch-task.cmd, for as long as the machine runs: it archives the
rem first version of each hour as it lands, and its lines go to
rem quorlith-watch.log. It runs as SYSTEM, is never stopped for running long,
rem and is started again if it fails.
rem
rem "Quorlith chart" runs quorlith.exe every hour, through quorlith-task.cmd,
rem as the safety net: it archives whatever stands there at the tick, should
rem the watcher be stopped. Its reports go to quorlith.log, and a report with
rem an "Error:" line shows as a failed Last Run Result.
rem
rem "install-task.cmd hourly" installs the hourly task alone.
rem
rem /ru SYSTEM runs a task whether anyone is logged on or not, without a
rem console window; SYSTEM reaches the local disks, but not a user's mapped
rem drives, and network shares only as the computer's own account. To run the
rem hourly task as a named account instead (which reaches what that account
rem reaches, by UNC path), replace "/ru SYSTEM" with "/ru DOMAIN\user /rp *",
rem which asks for the password once; for the watcher, replace "-User SYSTEM"
rem with "-User DOMAIN\user -Password (Read-Host)".
rem
rem Inside /tr a quote is written \", and a backslash right before a closing
rem quote is doubled (ukk\\"), or the C runtime reads \" as a quote and the
rem archive's own backslash is lost.
schtasks /create /f /tn "Quorlith chart" /sc hourly /mo 1 /ru SYSTEM /tr "\"C:\Tools\quorlith\quorlith-task.cmd\" C:\INBOX\IMG\ QYMA98_RUMS.tif C:\INBOX\ukk\\"
if /i "%~1" == "hourly" goto :eof

rem schtasks cannot lift the task's time limit (three days by default) nor set
rem restarts on failure; PowerShell's task commands can. The task's restart
rem count is at most 255 (the task schema's limit), a minute apart; beyond
rem that, quorlith-watch-task.cmd starts the watcher again by itself.
powershell -NoProfile -ExecutionPolicy Bypass -Command ^
  "$action = New-ScheduledTaskAction -Execute 'C:\Tools\quorlith\quorlith-watch-task.cmd' -Argument 'C:\INBOX\IMG\ QYMA98_RUMS.tif C:\INBOX\ukk\';" ^
  "$settings = New-ScheduledTaskSettingsSet -ExecutionTimeLimit ([TimeSpan]::Zero) -RestartCount 255 -RestartInterval (New-TimeSpan -Minutes 1) -StartWhenAvailable -AllowStartIfOnBatteries -DontStopIfGoingOnBatteries -MultipleInstances IgnoreNew;" ^
  "Register-ScheduledTask -TaskName 'Quorlith chart watch' -Action $action -Trigger (New-ScheduledTaskTrigger -AtStartup) -Settings $settings -User SYSTEM -RunLevel Highest -Force | Out-Null;" ^
  "Start-ScheduledTask -TaskName 'Quorlith chart watch'"
