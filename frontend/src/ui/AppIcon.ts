// One icon of the bundled set, drawn from its element tree (no markup is parsed at run time).
// A functional component: a list of a thousand mods draws a few thousand icons.
import { h, type FunctionalComponent, type VNode } from "vue";
import icons, { type IconNode } from "virtual:app-icons";
import type { IconName } from "./iconNames";

const draw = (node: IconNode): VNode =>
  h(node.tag, node.attrs, node.children.map(draw));

const AppIcon: FunctionalComponent<{ name: IconName; size?: string }> = (
  props,
) => {
  const icon = icons[props.name];
  const size = props.size ?? "1em";
  return h(
    "svg",
    {
      xmlns: "http://www.w3.org/2000/svg",
      viewBox: `0 0 ${icon.width} ${icon.height}`,
      width: size,
      height: size,
      "aria-hidden": "true",
      class: "inline-block shrink-0",
      "data-icon": props.name,
    },
    icon.nodes.map(draw),
  );
};
AppIcon.props = ["name", "size"];

export default AppIcon;
