export interface OrganizeRequest {
  folder: string;
  onlySets: string[];
  folderIsProject: boolean;
}

export function OrganizeDialog(_props: { request: OrganizeRequest; onClose: (changed: boolean) => void }) {
  return null;
}
