@echo off
rem Creates a task that archives one file every hour. Edit the program path
rem and the three parameters first; each directory ends with a backslash.
schtasks /create /f /tn "Quorlith chart" /sc hourly /mo 1 /tr "\"C:\Tools\quorlith.exe\" C:\INBOX\IMG\ QYMA98_RUMS.tif C:\INBOX\ukk\"
