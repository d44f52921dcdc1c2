// Tests of the zoom gesture machine.
import { describe, expect, test } from 'vitest';
import { createZoomMachine } from './zoom.js';

const slider = (start, end, id = 'dataZoomX') => ({ type: 'datazoom', dataZoomId: id, start, end });
const box = (startValue, endValue) => ({
  type: 'datazoom',
  batch: [{ dataZoomId: '\0series\0inside', startValue, endValue }]
});

function run(steps) {
  const calls = [];
  const m = createZoomMachine((...args) => calls.push(args));
  for (const step of steps) {
    if (step === 'mouseup') m.onMouseUp();
    else m.onDataZoom(step);
  }
  return { calls, state: m.state };
}

describe('zoom state machine', () => {
  test.each([
    ['a slider drag sends once, on release, the last window', [slider(10, 12), slider(10, 20), slider(10, 30), 'mouseup'], [[10, 30, true]]],
    ['nothing while dragging', [slider(10, 12), slider(10, 30)], []],
    ['Y sliders never reach the back end', [slider(1, 2, 'dataZoomY'), slider(1, 2, 'topZoomY'), slider(3, 4, 'bottomZoomY'), 'mouseup'], []],
    ['a Y slider while X is pending changes nothing', [slider(5, 6), slider(1, 2, 'dataZoomY'), 'mouseup'], [[5, 6, true]]],
    ['a box zoom goes out at once in axis units', [box(0.5, 1.25), 'mouseup'], [[0.5, 1.25, false]]],
    ['a box zoom replaces a pending slider window and waits', [slider(10, 30), box(0.5, 1.25)], []],
    ['... which the next release sends', [slider(10, 30), box(0.5, 1.25), 'mouseup', 'mouseup'], [[0.5, 1.25, false]]],
    ['mouseup with nothing pending sends nothing', ['mouseup', 'mouseup'], []],
    ['each gesture its own request', [slider(0, 50), 'mouseup', slider(25, 50), 'mouseup', box(1, 2)], [[0, 50, true], [25, 50, true], [1, 2, false]]],
    ['zoom-back to the start carries no window', [{ batch: [{ dataZoomId: 'x', start: 0, end: 100 }] }], [[undefined, undefined, false]]]
  ])('%s', (_, steps, expected) => {
    expect(run(steps).calls).toEqual(expected);
  });

  test('state after a release is idle and keeps the last window', () => {
    const { state } = run([slider(10, 30), 'mouseup']);
    expect(state).toEqual({ pendingStart: 10, pendingEnd: 30, pendingInPercentage: true, sliderPending: false });
  });
});
