// The Brand kit page: the brand kits, and how captions, the logo, the end
// card, the highlight colour and the progress bar look on every clip of the
// kit being edited. Each change goes out at once through the look store.

import { BrandKitManager, BrandLook } from "../keep/look/BrandKits";

export function BrandPage() {
  return (
    <>
      <BrandKitManager />
      <div id="brand-captions">
        <BrandLook />
      </div>
    </>
  );
}
