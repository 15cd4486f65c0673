@echo off
rem Removes from the archive %1 the snapshots whose hour, by their names, is
rem more than %2 days old; %3 is the file's extension (empty for snapshots
rem without one). Run daily by the task that install-task.cmd --keep-days
rem makes. quorlith-prune.exe removes snapshot names alone: never a file of
rem another name, whatever its extension or age, nor a folder or what a link
rem points at. A missing archive, or a snapshot that could not be removed,
rem fails the task. Appends what it did to quorlith-retention.log in this
rem folder.
setlocal
set "log=%~dp0quorlith-retention.log"
rem The archive's path is written through a FOR variable, which cmd expands
rem after it has read the line: "&", "|", "<", ">", "^" and ")" in it are
rem then plain characters, never commands or the end of a block.
if not exist "%~1" for %%A in ("%~1") do >> "%log%" echo [%DATE% %TIME%] the archive %%~A does not exist
if not exist "%~1" exit /b 1
for %%A in ("%~1") do >> "%log%" echo [%DATE% %TIME%] removing snapshots older than %~2 days from %%~A
rem quorlith-prune.exe reads its parameters by its own rule, in which a
rem backslash before a quote is a plain backslash.
"%~dp0quorlith-prune.exe" "%~1" "%~3" %~2 >> "%log%" 2>&1
exit /b %ERRORLEVEL%
