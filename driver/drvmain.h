/* Module entry points, the work scheduler and the background work items. */
#pragma once

/* What the scheduler does at its expiries. */
typedef enum _WorkerState {
	WS_SysFs = 0,	 /* polling: expiries count towards the next poll */
	WS_FwUpload = 1, /* an upload item is being queued */
	WS_Backlight = 2, /* a backlight item is being queued */
	WS_Idle = 3,	 /* polling stopped: expiries only re-arm the timer */
} WorkerState;

#define DRV_TIMER_PERIOD 1000 /* ticks: 1000 * 1 ms (HZ 1000) = 1 s */
#define DRV_POLL_EXPIRIES 3 /* a poll every third expiry: 3 * 1 s, counted from the last item's end */
/* Expiries since the last poll after which the next poll goes before a changed
 * backlight: however often the backlight changes, polls stay at most two poll
 * periods apart (2 * 3 = 6 expiries, ~6 s). */
#define DRV_POLL_OVERDUE (2 * DRV_POLL_EXPIRIES)
#define DRV_POLL_PAUSE 5 /* ticks between two commands of a poll: 5 ms */
