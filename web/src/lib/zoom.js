// The chart's zoom gestures as requests: a window of the X slider waits for the mouse button's
// release over the chart, so a drag sends one request; a box zoom (an event with a batch) goes
// out at once unless a slider window is waiting, which it then replaces.

/**
 * @param {(start: number, end: number, inPercentage: boolean) => void} zoomHandler
 */
export function createZoomMachine(zoomHandler) {
  const state = {
    pendingStart: 0,
    pendingEnd: 0,
    pendingInPercentage: false,
    sliderPending: false
  };

  function onDataZoom(event) {
    const batch = event?.batch;
    const hasBatch = batch !== null && batch !== undefined;
    if (event?.dataZoomId !== 'dataZoomX' && !hasBatch) return;
    if (hasBatch) {
      const first = batch[0] ?? {};
      state.pendingStart = first.startValue;
      state.pendingEnd = first.endValue;
      state.pendingInPercentage = false;
      if (!state.sliderPending) zoomHandler(state.pendingStart, state.pendingEnd, false);
      return;
    }
    state.pendingStart = event.start;
    state.pendingEnd = event.end;
    state.pendingInPercentage = true;
    state.sliderPending = true;
  }

  function onMouseUp() {
    if (!state.sliderPending) return;
    zoomHandler(state.pendingStart, state.pendingEnd, state.pendingInPercentage);
    state.sliderPending = false;
  }

  return { state, onDataZoom, onMouseUp };
}
