import { act } from 'react';
import { createRoot } from 'react-dom/client';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** Renders a hook in a component; onRender hears every render with the hook's value. */
export async function renderHook<T>(hook: () => T, onRender: (value: T) => void) {
  function Probe() {
    onRender(hook());
    return null;
  }
  const root = createRoot(document.createElement('div'));
  await act(async () => root.render(<Probe />));
  return { unmount: () => act(() => root.unmount()) };
}
