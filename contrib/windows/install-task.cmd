@echo off
rem Creates a task that archives one file every hour, run by quorlith-task.cmd
rem so that each report lands in quorlith.log and a report with an "Error:"
rem line shows as a failed Last Run Result. Edit the folder and the three
rem parameters first; each directory ends with a backslash.
rem
rem /ru SYSTEM runs the task whether anyone is logged on or not, without a
rem console window; SYSTEM reaches the local disks, but not a user's mapped
rem drives, and network shares only as the computer's own account. To run it
rem as a named account instead (which reaches what that account reaches, by
rem UNC path), replace "/ru SYSTEM" with "/ru DOMAIN\user /rp *", which asks
rem for the password once.
rem
rem Inside /tr a quote is written \", and a backslash right before a closing
rem quote is doubled (ukk\\"), or the C runtime reads \" as a quote and the
rem archive's own backslash is lost.
schtasks /create /f /tn "Quorlith chart" /sc hourly /mo 1 /ru SYSTEM /tr "\"C:\Tools\quorlith\quorlith-task.cmd\" C:\INBOX\IMG\ QYMA98_RUMS.tif C:\INBOX\ukk\\"
