// Icons the screens name that the tdesign set does not hold, drawn in its outline style
// (24 by 24, 2 px strokes in the current colour).
export const ownIcons: Record<
  string,
  { body: string; width: number; height: number }
> = {
  // An empty tray: the "Uninstalled" filter.
  empty: {
    width: 24,
    height: 24,
    body: '<g fill="none" stroke="currentColor" stroke-width="2"><path d="M3 13.5L6 4.5h12l3 9V20H3z"/><path d="M3 13.5h5.5l1 2h5l1-2H21"/></g>',
  },
};
