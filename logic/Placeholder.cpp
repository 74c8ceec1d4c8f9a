// replaced as soon as the first rule lands
