@echo off
rem Removes from the archive %1 the snapshots whose last write, the source's
rem own and so the hour in their names, is more than %2 days old; %3 is the
rem file's extension (empty for snapshots without one). Run daily by the task
rem that install-task.cmd --keep-days makes. forfiles alone ends with exit code
rem 1 on a day when nothing is old enough, which the task would show as a
rem failure: here only a missing archive is one. Appends what it did to
rem quorlith-retention.log in this folder.
setlocal
set "log=%~dp0quorlith-retention.log"
if not exist "%~1" (
  >> "%log%" echo [%DATE% %TIME%] the archive %~1 does not exist
  exit /b 1
)
rem "%~1." names the folder itself: a quote right after its final backslash
rem would be read as an escaped quote.
>> "%log%" echo [%DATE% %TIME%] removing snapshots older than %~2 days from %~1
forfiles /p "%~1." /m "*%~3" /d -%~2 /c "cmd /c if @isdir==FALSE del /q @path & echo removed @path" >> "%log%" 2> nul
exit /b 0
