/// <reference types="vite/client" />

declare module "*.vue" {
  import type { DefineComponent } from "vue";
  const component: DefineComponent<object, object, unknown>;
  export default component;
}

declare module "virtual:app-icons" {
  export interface IconNode {
    tag: string;
    attrs: Record<string, string>;
    children: IconNode[];
  }
  const icons: Record<
    string,
    { width: number; height: number; nodes: IconNode[] }
  >;
  export default icons;
}
