# the files given after the script are in /guest, the board file too
[ "$(cat /guest/data.txt)" = data ] && [ -f /guest/board.toml ] &&
	[ "$(vumopeer ctl version)" = "7 300" ]
