@echo off
rem Runs quorlith-watch.exe (from this folder) for the Task Scheduler with the
rem three parameters it is given, for as long as the task runs. Its lines,
rem each behind its local time, are appended to quorlith-watch.log in this
rem folder as they come. When the watcher ends with a failure it is started
rem again a minute later; it ends for good only when it was stopped (exit
rem code 0) or its parameters are missing (exit code 2).
setlocal
set "log=%~dp0quorlith-watch.log"
:run
rem A log over 10 MB is kept as quorlith-watch.log.old and begun afresh.
for %%F in ("%log%") do if %%~zF GTR 10000000 move /y "%log%" "%log%.old" > nul
"%~dp0quorlith-watch.exe" %1 %2 %3 >> "%log%" 2>&1
set status=%ERRORLEVEL%
if %status% == 0 exit /b 0
if %status% == 2 exit /b 2
>> "%log%" echo [%DATE% %TIME%] quorlith-watch.exe ended with exit code %status%; starting it again in a minute
rem ping waits without a console, which timeout needs.
ping -n 61 127.0.0.1 > nul
goto run
