@echo off
rem Runs quorlith.exe (from this folder) once for the Task Scheduler with the
rem three parameters it is given. Appends the time and the report to
rem quorlith.log in this folder, and ends with exit code 1 when the report
rem holds an "Error:" line, so that the task's Last Run Result shows it.
setlocal
set "log=%~dp0quorlith.log"
set "report=%TEMP%\quorlith-report-%RANDOM%%RANDOM%.txt"
"%~dp0quorlith.exe" %1 %2 %3 > "%report%"
set status=%ERRORLEVEL%
>> "%log%" echo [%DATE% %TIME%]
type "%report%" >> "%log%"
rem Report lines end in LF CR, so a line after the first starts with CR:
rem search anywhere in the line, not only at its start.
find "Error:" "%report%" > nul
if not errorlevel 1 if %status% == 0 set status=1
del "%report%"
exit /b %status%
